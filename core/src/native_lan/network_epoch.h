// The promise that the local network is still the one a session was bound to. One watcher thread
// at a time follows the system's network notifications; the first change, a stall of the watcher,
// its 180-second expiry or the end of the session makes the epoch invalid for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>

#include "core/src/native_lan/lan_platform.h"
#include "platform/runtime.h"

namespace quillora::core::lan {

inline constexpr std::chrono::seconds kEpochLifetime{180};
inline constexpr std::chrono::milliseconds kEpochFreshness{250};
inline constexpr std::chrono::milliseconds kEpochRound{50};
inline constexpr std::chrono::seconds kEpochReadyWait{1};
inline constexpr std::size_t kMaxChangedKeys = 4096;

struct NetworkEpoch {
    std::shared_ptr<platform::Clock> clock;
    Instant expiry;
    std::atomic<std::uint64_t> generation{1};
    std::mutex heartbeat_mu;
    Instant heartbeat;
    std::atomic<bool> running{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> stop_requested{false};
};

// What a session keeps in its network binding (the watcher form; the mobile form is never made here).
struct EpochBinding {
    std::shared_ptr<NetworkEpoch> epoch;
    std::uint64_t expected_generation = 1;
};

enum class EpochStartFailure { Busy, Unavailable };

platform::Task<std::expected<EpochBinding, EpochStartFailure>> start_network_epoch(
    const LanPlatform& platform);
bool check_network_epoch(const EpochBinding& binding);
void release_epoch_binding(const EpochBinding& binding);

// One heartbeat of the watcher; false when the epoch is (now) invalid.
bool epoch_heartbeat(NetworkEpoch& epoch);
// The change callback of the configuration store.
void on_network_change(const std::weak_ptr<NetworkEpoch>& weak, const std::vector<std::string>* changed_keys);

// True from a successful start until the watcher thread has ended.
bool epoch_watcher_running();

// The watcher thread's name: the start of "QuilloraNetworkEpoch" within Linux's 15 bytes.
inline constexpr const char* kEpochThreadName = "QuilloraNetwork";

}  // namespace quillora::core::lan
