// A subscription to the system's network configuration: the stand-in for a dynamic store with
// its run loop source. It reports changes of interfaces (links) and of their IPv4 addresses as
// key texts ("State:/Network/Interface/<name>/Link", ".../IPv4"); notifications that change
// nothing it watches (a re-announced link with the same state, an address lifetime refresh) are
// not reported.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora::platform {

class NetworkStore {
  public:
    // The changed keys; null when the store lost notifications and cannot tell which keys changed.
    using ChangeCallback = std::function<void(const std::vector<std::string>* changed_keys)>;

    enum class RunResult {
        TimedOut,       // nothing arrived within the time
        HandledSource,  // notifications were read (and reported when they changed something)
        Finished,       // the subscription failed and is no longer valid
    };

    virtual ~NetworkStore() = default;
    // Waits up to `timeout` for notifications and runs the callback on the calling thread.
    virtual RunResult run_once(std::chrono::milliseconds timeout) = 0;
    virtual bool valid() const = 0;
};

// Opens a subscription; the error is errno. The callback only ever runs inside run_once.
using NetworkStoreFactory =
    std::function<std::expected<std::unique_ptr<NetworkStore>, int>(NetworkStore::ChangeCallback)>;

// rtnetlink: link and IPv4 address groups.
std::expected<std::unique_ptr<NetworkStore>, int> open_netlink_network_store(
    NetworkStore::ChangeCallback on_change);

}  // namespace quillora::platform
