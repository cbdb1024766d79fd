// Deadlines of operations: every operation ends 180 s after it begins, on the injectable
// monotonic clock, and a watchdog task on the runtime ends it then even when no command touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/src/ops/cancel_signal.h"
#include "platform/clock.h"
#include "platform/runtime.h"

namespace quillora::core::ops {

inline constexpr std::chrono::seconds kOperationLifetime{180};

using Instant = platform::Clock::time_point;

// now + 180 s, fixed once when the operation begins.
inline Instant operation_deadline(const platform::Clock& clock) {
    return clock.now() + kOperationLifetime;
}

// Strictly before the deadline.
inline bool before_deadline(const platform::Clock& clock, Instant deadline) {
    return clock.now() < deadline;
}

// Whole milliseconds from now to the deadline, rounded down; 0 once it has passed.
inline std::uint64_t remaining_ms(const platform::Clock& clock, Instant deadline) {
    const auto now = clock.now();
    if (now >= deadline) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

// Starts a detached task on `runtime` that, when `still_current()` holds, waits until `waiter`
// sees a change or the deadline passes, then runs `finish` (on a worker thread). `finish` runs at
// once when `still_current()` is already false.
void spawn_deadline_watchdog(platform::Runtime& runtime, std::shared_ptr<platform::Clock> clock,
                             CancelWaiter waiter, Instant deadline, std::function<bool()> still_current,
                             std::function<void()> finish);

// The guard that a platform step's poll runs: 1 stop (cancelled, or the probe says the operation is
// no longer current), 2 expired, -1 go on waiting. A cancellation or expiry seen after the probe's
// answer wins over it.
int poll_before_deadline(const CancelWaiter& waiter, const platform::Clock& clock, Instant deadline,
                         const std::function<bool()>& probe_still_current);

}  // namespace quillora::core::ops
