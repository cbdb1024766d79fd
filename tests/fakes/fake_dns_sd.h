// A scripted DNS-SD service: each operation delivers its scripted replies the first time it is
// processed (its descriptor is readable until then). Unscripted operations never answer.
#pragma once

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dns_sd.h"

namespace quillora::testing {

namespace dns = platform::dns_sd;

// Plays scripted browse, resolve and address replies through the callback interface of a DNS-SD
// service. Starting an operation copies its script into a Ref whose eventfd is readable when there
// is something to deliver, and process_result() on that Ref then runs the callback for the
// scripted events. The fake also logs what was browsed and resolved and counts the live Refs. Refs
// point back to the fake, so it must outlive them.
struct BrowseEvent {
    dns::Flags flags = dns::kFlagsAdd;
    std::uint32_t index = 0;
    std::optional<std::string> name;
    std::optional<std::string> type = "_uscan._tcp.";
    std::optional<std::string> domain = "local.";
    dns::ErrorType error = dns::kNoError;
};

struct ResolveEvent {
    // The index reported to the callback. It is separate from the index in the script's key: an
    // event stored under index 4 that leaves this at its default still reports 0.
    std::uint32_t index = 0;
    std::optional<std::string> host;
    std::uint16_t port = 0;  // host byte order
    std::uint16_t txt_length = 1;
    dns::ErrorType error = dns::kNoError;
};

struct AddrEvent {
    dns::Flags flags = dns::kFlagsAdd;
    std::uint32_t index = 0;
    std::optional<std::string> host;
    std::optional<std::uint32_t> address;  // network byte order; none: no socket address
    std::uint32_t ttl = 120;
    int family = AF_INET;
    dns::ErrorType error = dns::kNoError;
};

class FakeDnsSd final : public dns::DnsSd {
  public:
    // Keyed by the interface index passed to browse(). The match is exact, so a script under 0
    // doesn't serve a browse on 4.
    std::map<std::uint32_t, std::vector<BrowseEvent>> browse_script;
    // Keyed by the service name and interface index passed to resolve().
    std::map<std::pair<std::string, std::uint32_t>, std::vector<ResolveEvent>> resolve_script;
    // Keyed by the host name and interface index passed to get_addr_info(); the host must be
    // spelled exactly as the caller passes it.
    std::map<std::pair<std::string, std::uint32_t>, std::vector<AddrEvent>> addr_script;
    dns::ErrorType browse_start_error = dns::kNoError;
    dns::ErrorType process_error = dns::kNoError;
    // Runs when an operation starts (for example to cancel the session meanwhile).
    std::function<void(const std::string& what)> on_start;

    std::vector<std::uint32_t> browsed() const { return locked(browsed_); }
    std::vector<std::string> resolved() const { return locked(resolved_); }
    // Counts Refs created and not yet destroyed, so a test can check that the code released its
    // operations.
    int live_refs() const {
        std::lock_guard lock(mu_);
        return live_;
    }

    dns::ErrorType browse(dns::ServiceRefPtr& ref, dns::Flags, std::uint32_t index, const char*, const char*,
                          dns::BrowseReply cb, void* ctx, dns::Deadline) override {
        note("browse");
        // A failed start leaves ref untouched and is not logged in browsed().
        if (browse_start_error != dns::kNoError) return browse_start_error;
        std::vector<BrowseEvent> events;
        {
            std::lock_guard lock(mu_);
            browsed_.push_back(index);
            if (auto it = browse_script.find(index); it != browse_script.end()) events = it->second;
        }
        // Called after the lock is released, because the Ref constructor takes the same mutex. The
        // lambda owns a copy of the events, so later changes to the script don't affect an
        // operation that has started.
        ref = make(
            [=, this](dns::ServiceRef* self) {
                for (const auto& e : events)
                    cb(self, e.flags, e.index, e.error, c(e.name), c(e.type), c(e.domain), ctx);
            },
            !events.empty());
        return dns::kNoError;
    }

    dns::ErrorType resolve(dns::ServiceRefPtr& ref, dns::Flags, std::uint32_t index, const char* name,
                           const char*, const char*, dns::ResolveReply cb, void* ctx,
                           dns::Deadline) override {
        note("resolve");
        std::vector<ResolveEvent> events;
        {
            std::lock_guard lock(mu_);
            resolved_.push_back(name);
            if (auto it = resolve_script.find({name, index}); it != resolve_script.end()) events = it->second;
        }
        // As in browse(), the Ref must be made outside the lock.
        ref = make(
            [=, this](dns::ServiceRef* self) {
                static const unsigned char txt[1] = {0};
                // The script holds the port in host byte order and the callback gets it in network
                // byte order: 8080 (0x1F90) is passed as the bytes 1F 90.
                for (const auto& e : events)
                    cb(self, 0, e.index, e.error, "full.", c(e.host), htons(e.port), e.txt_length, txt, ctx);
            },
            !events.empty());
        return dns::kNoError;
    }

    dns::ErrorType get_addr_info(dns::ServiceRefPtr& ref, dns::Flags, std::uint32_t index, std::uint32_t,
                                 const char* host, dns::AddrInfoReply cb, void* ctx, dns::Deadline) override {
        note("addr");
        std::vector<AddrEvent> events;
        {
            std::lock_guard lock(mu_);
            if (auto it = addr_script.find({host, index}); it != addr_script.end()) events = it->second;
        }
        ref = make(
            [=, this](dns::ServiceRef* self) {
                for (const auto& e : events) {
                    // Rebuilt for every event and lives on the stack, so the callback must copy
                    // the address if it wants to keep it.
                    sockaddr_in in{};
                    in.sin_family = static_cast<sa_family_t>(e.family);
                    in.sin_addr.s_addr = e.address.value_or(0);
                    // An event without an address passes a null pointer, while the other fields
                    // are still delivered.
                    cb(self, e.flags, e.index, e.error, c(e.host),
                       e.address ? reinterpret_cast<const sockaddr*>(&in) : nullptr, e.ttl, ctx);
                }
            },
            !events.empty());
        return dns::kNoError;
    }

  private:
    // Turns an absent string into a null pointer, so scripts can produce replies with missing
    // fields. The pointer borrows from the event and is good only while that event lives.
    static const char* c(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }
    // Takes the member by reference and copies it under the lock, so the caller gets a snapshot.
    template <class T>
    T locked(const T& v) const {
        std::lock_guard lock(mu_);
        return v;
    }
    // Called before the operation takes the lock, so the hook may call browsed(), resolved() or
    // live_refs().
    void note(const std::string& what) {
        if (on_start) on_start(what);
    }

    // One started operation. It owns its eventfd and closes it on destruction.
    class Ref final : public dns::ServiceRef {
      public:
        Ref(FakeDnsSd* owner, std::function<void(dns::ServiceRef*)> deliver, bool ready)
            : owner_(owner),
              deliver_(std::move(deliver)),
              fd_(eventfd(ready ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
            std::lock_guard lock(owner_->mu_);
            ++owner_->live_;
        }
        ~Ref() override {
            close(fd_);
            std::lock_guard lock(owner_->mu_);
            --owner_->live_;
        }
        int sock_fd() const override { return fd_; }
        // Delivers at most once: the read takes the counter from 1 to 0, so the descriptor stops
        // being readable. A later call finds nothing to read, returns at once because the
        // descriptor is non-blocking, and still reports kNoError.
        dns::ErrorType process_result() override {
            // Checked before the read, so a scripted error leaves the descriptor readable and the
            // events undelivered.
            if (owner_->process_error != dns::kNoError) return owner_->process_error;
            std::uint64_t n = 0;
            if (read(fd_, &n, sizeof n) == sizeof n && deliver_) {
                // Moved to a local so that the function and the events it owns stay alive even if
                // a callback destroys this Ref. Nothing after the call touches a member.
                auto d = std::move(deliver_);
                deliver_ = nullptr;
                d(this);
            }
            return dns::kNoError;
        }

      private:
        FakeDnsSd* owner_;
        std::function<void(dns::ServiceRef*)> deliver_;
        int fd_;
    };

    dns::ServiceRefPtr make(std::function<void(dns::ServiceRef*)> deliver, bool ready) {
        return std::make_unique<Ref>(this, std::move(deliver), ready);
    }

    mutable std::mutex mu_;
    std::vector<std::uint32_t> browsed_;
    std::vector<std::string> resolved_;
    int live_ = 0;
};

}  // namespace quillora::testing
