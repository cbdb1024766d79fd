/*
 * Turns rtnetlink messages into the key texts of a NetworkStore. A Snapshot holds the links, IPv4
 * addresses and main-table routes known so far; its apply compares each message with them, updates
 * them and adds a key only when something differed. Opening binds the notification socket first,
 * then fills the snapshot through three dumps on separate sockets. Afterwards run_once waits on
 * the notification socket, drains it through the same read_once and apply, and makes at most one
 * callback per call. The store has no lock, so one thread at a time may use it.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "platform/network_store.h"
#include "platform/unique_fd.h"

namespace quillora::platform {
namespace {

// The parts of a link whose change counts; a link message that leaves all four equal is not
// reported.
struct LinkState {
    std::string name;
    unsigned flags = 0;
    // -1 when the message had no operstate; real values come from an unsigned byte and cannot
    // match it.
    int operstate = -1;
    std::uint32_t mtu = 0;
    bool operator==(const LinkState&) const = default;
};

// What makes an address the same one. Lifetimes and flags are left out, so a refresh of either
// gives an equal key and no report.
struct AddrKey {
    int index = 0;
    std::uint8_t prefix = 0;
    // IFA_LOCAL is the interface's own address; on a point-to-point link IFA_ADDRESS is the
    // peer's, so both are needed to tell entries apart.
    std::array<std::uint8_t, 4> local{};
    std::array<std::uint8_t, 4> address{};
    auto operator<=>(const AddrKey&) const = default;
};

// One IPv4 route of the main table: a new or removed default route is a router change.
struct RouteKey {
    // Stays all zeros for a default route, whose message has no RTA_DST; prefix 0 goes with it.
    std::array<std::uint8_t, 4> destination{};
    std::uint8_t prefix = 0;
    std::array<std::uint8_t, 4> gateway{};
    std::array<std::uint8_t, 4> source{};
    int out_index = 0;
    std::uint32_t priority = 0;
    std::uint8_t type = 0;
    auto operator<=>(const RouteKey&) const = default;
};

// What the store follows, so that a notification can be compared with the state it announces.
struct Snapshot {
    // Keyed by index, which a rename keeps: a renamed link compares unequal and is reported under
    // its new name.
    std::map<int, LinkState> links;
    std::set<AddrKey> addrs;
    std::set<RouteKey> routes;

    // Looks in the followed links first, then asks the system, and falls back to the number: an
    // address on index 7 whose link is gone gives "7".
    std::string name_of(int index) const {
        auto it = links.find(index);
        if (it != links.end()) return it->second.name;
        char buf[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(index), buf) != nullptr) return buf;
        return std::to_string(index);
    }

    // Applies one message; adds the changed key to `keys` when it changed what is followed.
    void apply(const nlmsghdr* h, std::vector<std::string>& keys) {
        if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
            const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            LinkState state;
            state.flags = ifi->ifi_flags;
            // The bytes left for attributes: a 100-byte message less 16 of header and 16 of
            // ifinfomsg leaves 68. It is signed because RTA_NEXT counts it down and RTA_OK tests
            // it.
            int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
            for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type == IFLA_IFNAME) {
                    state.name.assign(static_cast<const char*>(RTA_DATA(a)),
                                      strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
                } else if (a->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(a) >= 1) {
                    state.operstate = *static_cast<const std::uint8_t*>(RTA_DATA(a));
                } else if (a->rta_type == IFLA_MTU && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
                    std::memcpy(&state.mtu, RTA_DATA(a), sizeof state.mtu);
                }
            }
            auto it = links.find(ifi->ifi_index);
            if (h->nlmsg_type == RTM_DELLINK) {
                if (it == links.end()) return;
                keys.push_back("State:/Network/Interface/" + it->second.name + "/Link");
                links.erase(it);
                return;
            }
            if (it != links.end() && it->second == state) return;
            // The key is built before the move, which may leave state.name empty.
            keys.push_back("State:/Network/Interface/" + state.name + "/Link");
            links[ifi->ifi_index] = std::move(state);
            return;
        }
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
            const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            if (ifa->ifa_family != AF_INET) return;
            AddrKey key;
            key.index = static_cast<int>(ifa->ifa_index);
            key.prefix = ifa->ifa_prefixlen;
            int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
            for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (RTA_PAYLOAD(a) < 4) continue;
                if (a->rta_type == IFA_LOCAL) std::memcpy(key.local.data(), RTA_DATA(a), 4);
                if (a->rta_type == IFA_ADDRESS) std::memcpy(key.address.data(), RTA_DATA(a), 4);
            }
            // insert and erase tell whether the set changed: the same address announced twice
            // yields a key the first time only, and removing an unknown one yields none.
            const bool changed =
                h->nlmsg_type == RTM_NEWADDR ? addrs.insert(key).second : addrs.erase(key) > 0;
            if (changed) keys.push_back("State:/Network/Interface/" + name_of(key.index) + "/IPv4");
            return;
        }
        if (h->nlmsg_type == RTM_NEWROUTE || h->nlmsg_type == RTM_DELROUTE) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
            const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
            if (rt->rtm_family != AF_INET) return;
            RouteKey key;
            key.prefix = rt->rtm_dst_len;
            key.type = rt->rtm_type;
            // rtm_table has only 8 bits; RTA_TABLE, when present, carries the full number and
            // replaces it, so the table is tested after the loop.
            std::uint32_t table = rt->rtm_table;
            int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
            for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                const auto size = RTA_PAYLOAD(a);
                if (a->rta_type == RTA_TABLE && size >= 4) std::memcpy(&table, RTA_DATA(a), 4);
                if (a->rta_type == RTA_DST && size >= 4) std::memcpy(key.destination.data(), RTA_DATA(a), 4);
                if (a->rta_type == RTA_GATEWAY && size >= 4) std::memcpy(key.gateway.data(), RTA_DATA(a), 4);
                if (a->rta_type == RTA_PREFSRC && size >= 4) std::memcpy(key.source.data(), RTA_DATA(a), 4);
                if (a->rta_type == RTA_OIF && size >= 4) std::memcpy(&key.out_index, RTA_DATA(a), 4);
                if (a->rta_type == RTA_PRIORITY && size >= 4) std::memcpy(&key.priority, RTA_DATA(a), 4);
            }
            // The local and broadcast tables follow the addresses, which are watched themselves.
            if (table != RT_TABLE_MAIN) return;
            const bool changed =
                h->nlmsg_type == RTM_NEWROUTE ? routes.insert(key).second : routes.erase(key) > 0;
            if (changed) keys.push_back("State:/Network/Global/IPv4");
        }
    }
};

// Ok means one datagram was handled, not that a dump is complete. WouldBlock also stands for a
// recv cut short by a signal, and Overrun for messages the kernel dropped.
enum class ReadResult { Ok, WouldBlock, Overrun, Failed };

// Reads one datagram and applies its messages. A dump ends with NLMSG_DONE (`done`).
ReadResult read_once(int fd, Snapshot& snap, std::vector<std::string>& keys, bool* done) {
    alignas(nlmsghdr) std::array<char, 32768> buf;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReadResult::WouldBlock;
        if (errno == ENOBUFS) return ReadResult::Overrun;
        return ReadResult::Failed;
    }
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, static_cast<unsigned>(len));
         h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == NLMSG_DONE) {
            if (done != nullptr) *done = true;
            return ReadResult::Ok;
        }
        if (h->nlmsg_type == NLMSG_ERROR) return ReadResult::Failed;
        if (h->nlmsg_type == NLMSG_OVERRUN) return ReadResult::Overrun;
        snap.apply(h, keys);
    }
    return ReadResult::Ok;
}

// Reads the current links, IPv4 addresses or IPv4 routes through a dump on a socket of its own.
std::expected<void, int> dump(Snapshot& snap, int type, unsigned char family) {
    // This socket joins no group, so the replies do not mix with notifications; it blocks, so the
    // loop below sleeps in recv.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) return std::unexpected(errno);
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req{};
    // Counts 17 bytes, header and family, without the padding that rounds the struct up to 20.
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.h.nlmsg_type = static_cast<std::uint16_t>(type);
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.g.rtgen_family = family;
    if (::send(fd.get(), &req, req.h.nlmsg_len, 0) < 0) return std::unexpected(errno);
    // Filling the snapshot is no change to report, so the keys that apply adds are thrown away.
    std::vector<std::string> ignored;
    bool done = false;
    // A dump may span many datagrams and NLMSG_DONE marks its end; after an interrupted recv the
    // loop simply reads on.
    while (!done) {
        switch (read_once(fd.get(), snap, ignored, &done)) {
            case ReadResult::Ok:
            case ReadResult::WouldBlock:
                break;
            case ReadResult::Overrun:
                return std::unexpected(ENOBUFS);
            case ReadResult::Failed:
                return std::unexpected(errno != 0 ? errno : EIO);
        }
    }
    return {};
}

class NetlinkNetworkStore final : public NetworkStore {
  public:
    NetlinkNetworkStore(UniqueFd fd, Snapshot snap, ChangeCallback cb)
        : fd_(std::move(fd)), snap_(std::move(snap)), on_change_(std::move(cb)) {}

    RunResult run_once(std::chrono::milliseconds timeout) override {
        if (!valid_) return RunResult::Finished;
        pollfd p{fd_.get(), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (rc < 0) {
            // A signal ends the wait early; the caller sees an ordinary timeout and the store
            // stays valid.
            if (errno == EINTR) return RunResult::TimedOut;
            valid_ = false;
            return RunResult::Finished;
        }
        if (rc == 0) return RunResult::TimedOut;
        // Readable data is read even beside an error flag, and recv then tells what happened.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
            valid_ = false;
            return RunResult::Finished;
        }
        std::vector<std::string> keys;
        bool lost = false;
        // Drains the socket, so a burst of messages makes one callback. This relies on
        // SOCK_NONBLOCK: a blocking recv would hang once the queue is empty.
        for (;;) {
            const ReadResult r = read_once(fd_.get(), snap_, keys, nullptr);
            if (r == ReadResult::WouldBlock) break;
            if (r == ReadResult::Overrun) {
                lost = true;  // the kernel dropped notifications: which keys changed is unknown
                continue;
            }
            if (r == ReadResult::Failed) {
                valid_ = false;
                return RunResult::Finished;
            }
        }
        // Once anything was lost the collected keys are incomplete, so null goes out instead of
        // them.
        if (lost) {
            on_change_(nullptr);
        } else if (!keys.empty()) {
            on_change_(&keys);
        }
        return RunResult::HandledSource;
    }

    bool valid() const override { return valid_; }

  private:
    UniqueFd fd_;
    Snapshot snap_;
    ChangeCallback on_change_;
    bool valid_ = true;
};

}  // namespace

std::expected<std::unique_ptr<NetworkStore>, int> open_netlink_network_store(
    NetworkStore::ChangeCallback on_change) {
    UniqueFd owner(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!owner) return std::unexpected(errno);
    const int fd = owner.get();
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
    // Subscribed first, then read the state: a change in between shows as a notification that
    // differs from the snapshot (or equals it and is ignored).
    Snapshot snap;
    // Links come first so that name_of finds names in the snapshot while addresses load, without
    // asking the system.
    if (auto r = dump(snap, RTM_GETLINK, AF_UNSPEC); !r) return std::unexpected(r.error());
    if (auto r = dump(snap, RTM_GETADDR, AF_INET); !r) return std::unexpected(r.error());
    if (auto r = dump(snap, RTM_GETROUTE, AF_INET); !r) return std::unexpected(r.error());
    return std::make_unique<NetlinkNetworkStore>(std::move(owner), std::move(snap), std::move(on_change));
}

}  // namespace quillora::platform
