/*
 * Ends an operation from a background task and gives polling loops a matching stop check. The
 * watchdog sleeps until cancellation or deadline and calls finish in both cases.
 */
#include "core/src/ops/deadline.h"

namespace quillora::core::ops {

namespace {

// Parameters are taken by value because the coroutine frame outlives the call that spawned it.
platform::Task<void> run_watchdog(std::shared_ptr<platform::Clock> clock, CancelWaiter waiter,
                                  Instant deadline, std::function<bool()> still_current,
                                  std::function<void()> finish) {
    {
        // Moving into this scope drops the waiter count before finish runs, so an owner in
        // wait_until_unwatched is not held up by the watchdog.
        CancelWaiter held = std::move(waiter);
        if (still_current()) co_await wait_cancel_or_deadline(held, *clock, deadline);
    }  // the waiter goes before the operation is ended
    finish();
}

}  // namespace

void spawn_deadline_watchdog(platform::Runtime& runtime, std::shared_ptr<platform::Clock> clock,
                             CancelWaiter waiter, Instant deadline, std::function<bool()> still_current,
                             std::function<void()> finish) {
    runtime.spawn(run_watchdog(std::move(clock), std::move(waiter), deadline, std::move(still_current),
                               std::move(finish)));
}

int poll_before_deadline(const CancelWaiter& waiter, const platform::Clock& clock, Instant deadline,
                         const std::function<bool()>& probe_still_current) {
    if (waiter.is_set()) return 1;
    if (clock.now() >= deadline) return 2;
    const bool current = probe_still_current();
    // Time passes inside the probe, so both checks repeat: a deadline reached meanwhile gives 2
    // even when the probe said false.
    if (waiter.is_set()) return 1;
    if (clock.now() >= deadline) return 2;
    return current ? -1 : 1;
}

}  // namespace quillora::core::ops
