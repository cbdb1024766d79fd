/*
 * Finds _uscan._tcp services in the local domain through DNS-SD and returns them as devices with a
 * private IPv4 address and a port. run_dns_sd_discovery browses all bound interfaces for one
 * window, closes the browsers, then resolves each service and looks up its host, one after the
 * other. The callbacks only fill state structs on the caller's stack; pump_dns_sd_events polls the
 * socket and runs them, so each state must outlive its service ref. Every window ends at the
 * step's deadline at the latest, and the session is checked again around calls that may take time.
 */
#include "core/src/native_lan/darwin_dns.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/src/ops/text.h"

namespace quillora::core::lan {
namespace dns = platform::dns_sd;

namespace {

// Name and interface index together identify a service, so one name seen on two interfaces makes
// two entries.
struct BrowsedService {
    std::string name;
    std::uint32_t index = 0;
};

// One instance serves the browsers of all interfaces, so the limits on replies and services count
// for the whole run, not for each interface.
struct BrowseState {
    std::vector<BrowsedService> services;
    bool error = false;
    dns::ErrorType code = 0;
    std::uint64_t replies = 0;
    bool truncated = false;
};

// done means that the one awaited reply has come, even if it was refused; host then stays empty
// and the service is skipped.
struct ResolveState {
    std::optional<std::string> host;
    std::uint16_t port = 0;
    bool error = false;
    dns::ErrorType code = 0;
    std::uint32_t expected_index = 0;
    bool done = false;
};

// rejected is not cleared once set, so a single refused reply spoils the lookup. The address is
// kept in network byte order.
struct AddressState {
    std::string host;
    bool error = false;
    dns::ErrorType code = 0;
    std::uint64_t replies = 0;
    bool found = false;
    std::uint32_t address = 0;
    std::uint32_t ttl = 0;
    std::uint32_t expected_index = 0;
    bool done = false;
    bool rejected = false;
};

void saturating_increment(std::uint64_t& n) {
    // Stops at the maximum, so a count that has passed a limit cannot wrap and fall below it
    // again.
    if (n != UINT64_MAX) ++n;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ops::ascii_lowercase_copy(a) == ops::ascii_lowercase_copy(b);
}

void on_browse_reply(dns::ServiceRef*, dns::Flags flags, std::uint32_t index, dns::ErrorType error,
                     const char* name, const char* type, const char* domain, void* context) {
    if (context == nullptr) return;
    auto& s = *static_cast<BrowseState*>(context);
    saturating_increment(s.replies);
    if (error != dns::kNoError) {
        s.error = true;
        s.code = error;
        return;
    }
    if (s.replies > kMaxBrowseReplies) {
        s.truncated = true;
        return;
    }
    // Index 0 stands for any interface in DNS-SD, but the resolve step needs a particular one.
    if (index == 0) return;
    const auto t = read_dns_sd_text(type, 32);
    // Replies carry the type with a final dot, although the browse is started without it.
    if (!t || *t != "_uscan._tcp.") return;
    const auto d = read_dns_sd_text(domain, 32);
    if (!d || *d != "local.") return;
    auto n = read_dns_sd_text(name, 128);
    if (!n) return;
    auto same = [&](const BrowsedService& b) { return b.index == index && b.name == *n; };
    if ((flags & dns::kFlagsAdd) != 0) {
        if (std::any_of(s.services.begin(), s.services.end(), same)) return;
        // A later removal may free a slot, but truncated stays set because this service has been
        // dropped.
        if (s.services.size() >= kMaxBrowsedServices) {
            s.truncated = true;
            return;
        }
        s.services.push_back({std::move(*n), index});
    } else {
        // A reply without the add flag says that the service has gone.
        std::erase_if(s.services, same);
    }
}

void on_resolve_reply(dns::ServiceRef*, dns::Flags, std::uint32_t index, dns::ErrorType error, const char*,
                      const char* host, std::uint16_t port, std::uint16_t txt_length, const unsigned char*,
                      void* context) {
    if (context == nullptr) return;
    auto& s = *static_cast<ResolveState*>(context);
    if (s.done) return;
    // Set before the checks: the first reply ends the wait whatever it holds, and later ones are
    // ignored.
    s.done = true;
    if (error != dns::kNoError) {
        s.error = true;
        s.code = error;
        return;
    }
    if (index != s.expected_index || port == 0 || txt_length > kMaxTxtLength) return;
    auto h = read_dns_sd_text(host, 253);
    if (!h || !is_local_host_name(*h)) return;
    s.host = std::move(*h);
    // The port arrives in network byte order: the bytes 0x1F 0x90 become 8080.
    s.port = ntohs(port);
}

void on_addr_info_reply(dns::ServiceRef*, dns::Flags flags, std::uint32_t index, dns::ErrorType error,
                        const char* host, const sockaddr* address, std::uint32_t ttl, void* context) {
    if (context == nullptr) return;
    auto& s = *static_cast<AddressState*>(context);
    saturating_increment(s.replies);
    if (error != dns::kNoError) {
        s.error = true;
        s.code = error;
        s.done = true;
        return;
    }
    auto reject = [&] {
        if (address == nullptr || s.replies > kMaxAddressReplies || index != s.expected_index) return true;
        if (!is_local_host_name(s.host)) return true;
        const auto h = read_dns_sd_text(host, 253);
        if (!h || !is_local_host_name(*h) || h->size() != s.host.size() || !ascii_iequal(*h, s.host))
            return true;
        if ((flags & dns::kFlagsAdd) == 0 || ttl == 0 || address->sa_family != AF_INET) return true;
        // The reply's address is a sockaddr_in (Linux keeps no length in the structure).
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        if (!is_rfc1918(in.sin_addr.s_addr)) return true;
        // A second, different address leaves open which one is right, so the host is refused. The
        // same address again only lowers the time to live: 120 and then 75 keeps 75.
        if (s.found && s.address != in.sin_addr.s_addr) return true;
        if (s.found) {
            s.ttl = std::min(s.ttl, ttl);
        } else {
            s.found = true;
            s.address = in.sin_addr.s_addr;
            s.ttl = ttl;
        }
        return false;
    };
    if (reject()) s.rejected = true;
    // Without the more-coming flag the current batch is complete, and a refused reply can end it
    // too.
    if ((flags & dns::kFlagsMoreComing) == 0) s.done = true;
}

// Holds the session by reference, so it must not outlive the caller's SessionRef.
struct StepContext {
    const SessionRef& session;
    Instant deadline;
    std::expected<void, LanError> guard() const { return check_lan_step(*session, deadline); }
    Instant now() const { return session->clock->now(); }
};

// A start may keep the task no later than the end of the window it opens: the daemon's client
// library waits up to the bus's 25 s default for an answer that a stopped daemon never gives.
dns::Deadline start_limit(const StepContext& ctx, Instant window_end) {
    const auto now = ctx.now();
    // Windows are measured on the session's clock but the limit is a steady_clock time, so the
    // time left is carried over: 300 ms left gives now plus 300 ms, and a window already past
    // gives now.
    const auto left = window_end > now ? window_end - now : platform::Clock::duration::zero();
    return std::chrono::steady_clock::now() + left;
}

// Returns the guard's error from the enclosing function, which must therefore return a
// std::expected with LanError.
#define GUARD(ctx)                                                            \
    do {                                                                      \
        if (auto g_ = (ctx).guard(); !g_) return std::unexpected(g_.error()); \
    } while (0)

// Waits at most one slice for replies of `ref` and runs its callbacks. True while the window is open.
std::expected<bool, LanError> pump_dns_sd_events(dns::ServiceRef& ref, const StepContext& ctx,
                                                 Instant window_end) {
    GUARD(ctx);
    if (!(ctx.now() < window_end)) return false;
    const int fd = ref.sock_fd();
    GUARD(ctx);
    if (fd < 0) return std::unexpected(lan_error("DISCOVERY_FAILED"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window_end - ctx.now());
    // The slice bounds each wait so that the guard runs again soon. Less than a millisecond left
    // rounds down to 0, and poll then returns at once.
    const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollSlice.count()));
    GUARD(ctx);
    if (!(ctx.now() < window_end)) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait_ms);
    // Saved at once, because the guard and clock calls that follow may change errno.
    const int poll_errno = errno;
    GUARD(ctx);
    // Replies that become readable only as the window closes are left unread.
    if (!(ctx.now() < window_end)) return false;
    if (rc < 0) {
        // An interrupted wait is no failure; the caller simply pumps again.
        if (poll_errno == EINTR) return true;
        return std::unexpected(lan_error("DISCOVERY_FAILED"));
    }
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return std::unexpected(lan_error("DISCOVERY_FAILED"));
    if ((p.revents & POLLIN) != 0) {
        GUARD(ctx);
        const dns::ErrorType e = ref.process_result();
        GUARD(ctx);
        if (e != dns::kNoError) return std::unexpected(dns_sd_error_code(e));
    }
    // Asked again because the callbacks have used up time.
    return ctx.now() < window_end;
}

std::expected<void, LanError> check_dns_sd_start(dns::ErrorType error, const dns::ServiceRefPtr& ref) {
    if (error != dns::kNoError) return std::unexpected(dns_sd_error_code(error));
    // A start that reports no error but gives no ref counts as a failure too, so callers may
    // dereference ref afterwards.
    if (ref) return {};
    return std::unexpected(lan_error("DISCOVERY_FAILED"));
}

// After a resolve or address start: checks the start, pumps until the state is done or the window
// closes, then fails with an error the callbacks recorded.
template <class State>
std::expected<void, LanError> await_reply(dns::ErrorType start_error, const dns::ServiceRefPtr& ref,
                                          const StepContext& ctx, Instant window_end, const State& state) {
    GUARD(ctx);
    if (auto s = check_dns_sd_start(start_error, ref); !s) return s;
    while (!state.done) {
        auto open = pump_dns_sd_events(*ref, ctx, window_end);
        if (!open) return std::unexpected(open.error());
        // A closed window is not an error here; the caller sees from the state and the clock that
        // nothing usable came.
        if (!*open) break;
    }
    GUARD(ctx);
    if (state.error) return std::unexpected(dns_sd_error_code(state.code));
    return {};
}

// Resolves one service to (host, port); none when the service is to be skipped.
std::expected<std::optional<std::pair<std::string, std::uint16_t>>, LanError> resolve_service(
    dns::DnsSd& dns_sd, const StepContext& ctx, const BrowsedService& service) {
    const Instant window_end = std::min(ctx.now() + kResolveWindow, ctx.deadline);
    GUARD(ctx);
    if (!(ctx.now() < window_end)) return std::nullopt;
    // c_str() would end at an embedded NUL and so ask for a different service.
    if (service.name.find('\0') != std::string::npos) return std::unexpected(lan_error("DISCOVERY_FAILED"));
    ResolveState state;
    state.expected_index = service.index;
    dns::ServiceRefPtr ref;
    GUARD(ctx);
    if (!(ctx.now() < window_end)) return std::nullopt;
    const dns::ErrorType e =
        dns_sd.resolve(ref, dns::kFlagsForceMulticast, service.index, service.name.c_str(), "_uscan._tcp",
                       "local.", on_resolve_reply, &state, start_limit(ctx, window_end));
    if (auto w = await_reply(e, ref, ctx, window_end, state); !w) return std::unexpected(w.error());
    // Read before the ref is closed, so the time that closing takes does not count against the
    // reply.
    const bool in_time = ctx.now() < window_end;
    ref.reset();
    if (!in_time || !state.host) return std::nullopt;
    return std::pair{std::move(*state.host), state.port};
}

// Looks the host up for one private IPv4 address with its time to live; none to skip.
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, LanError> lookup_address(
    dns::DnsSd& dns_sd, const StepContext& ctx, const std::string& host, std::uint32_t index) {
    const Instant window_end = std::min(ctx.now() + kAddressWindow, ctx.deadline);
    GUARD(ctx);
    if (!(ctx.now() < window_end) || !is_local_host_name(host)) return std::nullopt;
    if (host.find('\0') != std::string::npos) return std::unexpected(lan_error("DISCOVERY_FAILED"));
    AddressState state;
    state.host = host;
    state.expected_index = index;
    dns::ServiceRefPtr ref;
    GUARD(ctx);
    if (!(ctx.now() < window_end)) return std::nullopt;
    const dns::ErrorType e =
        dns_sd.get_addr_info(ref, dns::kFlagsForceMulticast, index, dns::kProtocolIPv4, host.c_str(),
                             on_addr_info_reply, &state, start_limit(ctx, window_end));
    if (auto w = await_reply(e, ref, ctx, window_end, state); !w) return std::unexpected(w.error());
    // An unfinished batch does not count even if an address was found, since a reply still to come
    // might contradict it.
    const bool counts = !state.rejected && state.done && ctx.now() < window_end;
    ref.reset();
    if (!counts || !state.found || state.ttl < kMinTtlSeconds) return std::nullopt;
    return std::pair{state.address, state.ttl};
}

}  // namespace

// One flag for the whole process, created on the first call. The discovery below neither reads nor
// sets it.
std::atomic<bool>& discovery_running() {
    static std::atomic<bool> flag{false};
    return flag;
}

LanError dns_sd_error_code(dns::ErrorType error) {
    // A denied permission keeps its own code, so the caller can tell it from other discovery
    // failures.
    return lan_error(error == dns::kErrPolicyDenied ? "LOCAL_NETWORK_DENIED" : "DISCOVERY_FAILED");
}

std::optional<std::string> read_dns_sd_text(const char* text, std::size_t limit) {
    if (text == nullptr) return std::nullopt;
    // Looks at one byte more than allowed: with a limit of 32 a result of 33 means too long, and
    // nothing further is read.
    const std::size_t n = strnlen(text, limit + 1);
    if (n > limit || n == 0) return std::nullopt;
    std::string out(text, n);
    std::size_t pos = 0;
    while (pos < out.size()) {
        const auto cp = ops::next_code_point(out, pos);
        // Refuses malformed text and control characters, DEL and the range 0x80 to 0x9F included.
        // NUL cannot occur, as strnlen stopped before it.
        if (!cp || *cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f)) return std::nullopt;
    }
    return out;
}

bool is_local_host_name(std::string_view name) {
    if (name.size() > 253) return false;
    const std::string lower = ops::ascii_lowercase_copy(name);
    if (!std::string_view(lower).ends_with(".local.")) return false;
    // Drops the final dot, which would otherwise leave an empty last label. The suffix test has
    // shown that the name is not empty. "scan-1.local." is then checked as "scan-1" and "local",
    // while ".local." fails on its empty first label.
    std::string_view rest(name.data(), name.size() - 1);
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        rest.remove_prefix(dot + 1);
    }
}

std::expected<DiscoveryResult, LanError> run_dns_sd_discovery(dns::DnsSd& dns_sd, const InterfaceList& bound,
                                                              Instant step_deadline,
                                                              const SessionRef& session) {
    const StepContext ctx{session, std::min(step_deadline, session->deadline)};
    GUARD(ctx);
    const Instant browse_start = ctx.now();
    BrowseState browse;

    std::vector<std::uint32_t> indexes;
    for (const auto& i : bound) indexes.push_back(i.index);
    // unique removes only neighbours, so the sort must come first: 5, 4, 5 becomes 4, 5. An
    // interface listed more than once is thus browsed once.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.empty() || indexes.size() > kMaxBrowseInterfaces)
        return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));

    std::vector<dns::ServiceRefPtr> browsers;
    for (std::uint32_t index : indexes) {
        dns::ServiceRefPtr ref;
        GUARD(ctx);
        // The limit counts from browse_start, so slow starts use up the shared window instead of
        // extending it.
        const dns::ErrorType e =
            dns_sd.browse(ref, 0, index, "_uscan._tcp", "local.", on_browse_reply, &browse,
                          start_limit(ctx, std::min(browse_start + kBrowseWindow, ctx.deadline)));
        GUARD(ctx);
        if (auto s = check_dns_sd_start(e, ref); !s) return std::unexpected(s.error());
        browsers.push_back(std::move(ref));
    }
    const Instant browse_end = std::min(browse_start + kBrowseWindow, ctx.deadline);
    // A browse has no last reply, so this runs for the whole window unless an error or too many
    // replies end it. Each pass gives every browser a turn of at most one slice.
    while (ctx.now() < browse_end) {
        for (auto& ref : browsers) {
            auto open = pump_dns_sd_events(*ref, ctx, browse_end);
            if (!open) return std::unexpected(open.error());
            if (!*open) break;
        }
        if (browse.error || browse.replies > kMaxBrowseReplies) break;
    }
    // Closed before the services are walked, so no callback can change the list during the loop
    // below.
    browsers.clear();
    // An error from one interface fails the whole run, even if others have found services.
    if (browse.error) return std::unexpected(dns_sd_error_code(browse.code));

    DiscoveryResult result;
    result.truncated = browse.truncated;
    for (const BrowsedService& service : browse.services) {
        GUARD(ctx);
        // Tested before a service is tried, so truncated says that some were left untried, not
        // that they would have become devices.
        if (result.devices.size() >= kMaxDevices) {
            result.truncated = true;
            break;
        }
        if (std::none_of(bound.begin(), bound.end(),
                         [&](const LanInterface& i) { return i.index == service.index; }))
            continue;
        auto resolved = resolve_service(dns_sd, ctx, service);
        // Two levels: an error ends the run, while an empty result skips only this service. The
        // address lookup below works the same way.
        if (!resolved) return std::unexpected(resolved.error());
        if (!*resolved) continue;
        auto address = lookup_address(dns_sd, ctx, (*resolved)->first, service.index);
        if (!address) return std::unexpected(address.error());
        if (!*address) continue;
        const std::uint32_t addr = (*address)->first;
        const std::uint16_t port = (*resolved)->second;
        auto iface = interface_for_address(bound, addr, true, service.index);
        if (!iface) continue;
        // Two service names may lead to the same interface, address and port; the first one found
        // is kept.
        const bool duplicate =
            std::any_of(result.devices.begin(), result.devices.end(), [&](const DiscoveredDevice& d) {
                return d.interface.index == service.index && d.port == port && d.address == addr;
            });
        if (duplicate) continue;
        GUARD(ctx);
        // The lifetime starts after the lookups and is cut at the session's deadline, not at the
        // possibly earlier step deadline.
        result.devices.push_back(DiscoveredDevice{service.name, *iface,
                                                  std::min(ctx.now() + kCandidateLifetime, session->deadline),
                                                  "bonjour", addr, port});
    }
    // If this last check fails, the devices already found are dropped and the caller gets only the
    // error.
    GUARD(ctx);
    return result;
}

}  // namespace quillora::core::lan
