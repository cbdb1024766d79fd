/*
 * Watches the network from a detached thread and lets a session ask whether it is still the one it
 * started on. start_network_epoch launches the thread, waits for its ready signal and returns a
 * binding to generation 1. A change report moves the generation or raises the changed flag, and
 * check_network_epoch then fails for that binding. The thread also keeps a heartbeat under a
 * mutex, so a stalled watcher counts as a change too. The changed flag is never lowered here, so a
 * stale binding stays stale.
 */
#include "core/src/native_lan/network_epoch.h"

#include <pthread.h>

#include <thread>

#include "core/src/native_lan/completion.h"

namespace quillora::core::lan {
namespace {

// Held from the start until the thread's last line, not until the release. A start soon after a
// release can therefore still find it Busy.
std::atomic<bool> g_watcher_running{false};

void set_changed(NetworkEpoch& e) {
    e.changed.store(true, std::memory_order_release);
}

// Holds the epoch weakly, so the thread does not keep it alive and ends once the last binding is
// gone.
void run_watcher(std::weak_ptr<NetworkEpoch> weak, std::shared_ptr<Completion<bool>> ready,
                 platform::NetworkStoreFactory factory) {
    auto store = factory([weak](const std::vector<std::string>* keys) { on_network_change(weak, keys); });
    if (!store || !*store) {
        ready->set(false);
    } else {
        if (auto epoch = weak.lock()) {
            if (epoch_heartbeat(*epoch)) {
                // Set before ready is signalled, because the starter checks the binding at once
                // and that check fails while running is false.
                epoch->running.store(true, std::memory_order_release);
                ready->set(true);
            } else {
                ready->set(false);
            }
        }
        ready.reset();
        for (;;) {
            {
                // The strong reference ends with this block, before the blocking round. Kept
                // longer, it would hold a dropped epoch alive for that round.
                auto epoch = weak.lock();
                if (!epoch) break;
                // One change is enough: once the generation has moved from 1 to 2 the binding
                // can't recover, so the watch ends.
                if (!epoch_heartbeat(*epoch) || epoch->generation.load(std::memory_order_acquire) != 1) break;
            }
            const auto r = (*store)->run_once(kEpochRound);
            if (r == platform::NetworkStore::RunResult::Finished || !(*store)->valid()) break;
        }
        store->reset();
    }
    // Whatever ended the loop, an epoch still in use is marked changed, so no binding passes
    // without a watcher behind it.
    if (auto epoch = weak.lock()) set_changed(*epoch);
    g_watcher_running.store(false, std::memory_order_release);
}

}  // namespace

bool epoch_watcher_running() {
    return g_watcher_running.load(std::memory_order_acquire);
}

bool epoch_heartbeat(NetworkEpoch& epoch) {
    if (epoch.stop_requested.load(std::memory_order_acquire) ||
        epoch.changed.load(std::memory_order_acquire) || epoch.clock->now() >= epoch.expiry) {
        set_changed(epoch);
        return false;
    }
    std::lock_guard lock(epoch.heartbeat_mu);
    // Read again under the lock, so the gap is measured from a time not made old by waiting for
    // the mutex.
    const Instant now = epoch.clock->now();
    // The gap counts once the watcher is running; before that, a slow store setup would look like
    // a stall.
    if (epoch.running.load(std::memory_order_acquire)) {
        // A clock reading at or before the last beat gives a gap of zero instead of a negative
        // one.
        const auto gap = now > epoch.heartbeat ? now - epoch.heartbeat : platform::Clock::duration::zero();
        if (gap >= kEpochFreshness) {
            set_changed(epoch);
            return false;
        }
    }
    epoch.heartbeat = now;
    return true;
}

void on_network_change(const std::weak_ptr<NetworkEpoch>& weak, const std::vector<std::string>* keys) {
    auto epoch = weak.lock();
    if (!epoch) return;
    // Without a usable list of keys the extent of the change is unknown, so the epoch is given up
    // outright.
    if (keys == nullptr || keys->empty() || keys->size() > kMaxChangedKeys) {
        set_changed(*epoch);
        return;
    }
    std::uint64_t g = epoch->generation.load(std::memory_order_acquire);
    for (;;) {
        // One more step would wrap to 0 and could in time reach an expected generation again, so
        // the flag is raised instead.
        if (g == UINT64_MAX) {
            set_changed(*epoch);
            return;
        }
        // A failed exchange reloads g, so the next round works from the current value.
        if (epoch->generation.compare_exchange_weak(g, g + 1, std::memory_order_acq_rel)) return;
    }
}

bool check_network_epoch(const EpochBinding& binding) {
    NetworkEpoch* e = binding.epoch.get();
    if (e == nullptr) return false;
    auto valid_now = [&] {
        return !e->changed.load(std::memory_order_acquire) &&
               !e->stop_requested.load(std::memory_order_acquire) &&
               e->generation.load(std::memory_order_acquire) == binding.expected_generation;
    };
    if (!e->running.load(std::memory_order_acquire) || !valid_now()) return false;
    {
        std::lock_guard lock(e->heartbeat_mu);
        const Instant now = e->clock->now();
        const auto age = now > e->heartbeat ? now - e->heartbeat : platform::Clock::duration::zero();
        // An age equal to the limit already fails, and the flag makes this lasting: a watcher that
        // wakes up later can't revive the binding.
        if (age >= kEpochFreshness) {
            set_changed(*e);
            return false;
        }
        if (!(now < e->expiry)) {
            set_changed(*e);
            return false;
        }
    }
    // Tested a second time to catch a change or a stop that came in while the heartbeat was being
    // read.
    return valid_now();
}

// Only asks: the watcher sees the request at its next heartbeat. Copies of the binding share the
// epoch, so all of them stop being valid.
void release_epoch_binding(const EpochBinding& binding) {
    if (binding.epoch) binding.epoch->stop_requested.store(true, std::memory_order_release);
}

platform::Task<std::expected<EpochBinding, EpochStartFailure>> start_network_epoch(
    const LanPlatform& platform) {
    bool expected = false;
    if (!g_watcher_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        co_return std::unexpected(EpochStartFailure::Busy);
    auto clock = platform.clock;
    const Instant now = clock->now();
    auto epoch = std::make_shared<NetworkEpoch>();
    epoch->clock = clock;
    epoch->expiry = now + kEpochLifetime;
    epoch->heartbeat = now;
    auto ready = std::make_shared<Completion<bool>>();
    try {
        std::thread thread(run_watcher, std::weak_ptr<NetworkEpoch>(epoch), ready, platform.network_store);
        pthread_setname_np(thread.native_handle(), kEpochThreadName);
        thread.detach();
    } catch (const std::system_error&) {
        set_changed(*epoch);
        // No thread exists to clear the flag, so it is cleared here; otherwise each later start
        // would be Busy.
        g_watcher_running.store(false, std::memory_order_release);
        co_return std::unexpected(EpochStartFailure::Unavailable);
    }
    co_await ready->wait_until(*clock, now + kEpochReadyWait);
    EpochBinding binding{epoch, 1};
    // A wait that runs out leaves nothing to take, which counts as not ready.
    if (ready->take().value_or(false)) {
        if (check_network_epoch(binding)) co_return binding;
        release_epoch_binding(binding);
        co_return std::unexpected(EpochStartFailure::Unavailable);
    }
    // The thread may still be setting up. It finds these flags at its first heartbeat, leaves, and
    // clears the running flag itself.
    set_changed(*epoch);
    epoch->stop_requested.store(true, std::memory_order_release);
    co_return std::unexpected(EpochStartFailure::Unavailable);
}

}  // namespace quillora::core::lan
