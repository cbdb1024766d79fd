/*
 * Sleeps on an asio timer of the calling task's own executor, and lends every caller one shared
 * clock instance.
 */
#include "platform/clock.h"

namespace quillora::platform {

Task<void> SteadyClock::sleep_until(time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<Clock> steady_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace quillora::platform
