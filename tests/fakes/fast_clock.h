// A monotonic clock that runs a fixed number of times faster than the real one, for code that
// polls real descriptors while it measures windows of seconds on its clock.
#pragma once

#include <asio/steady_timer.hpp>

#include "platform/clock.h"

namespace quillora::testing {

class FastClock final : public platform::Clock {
  public:
    explicit FastClock(int factor) : factor_(factor), real_start_(std::chrono::steady_clock::now()) {}

    time_point now() const override {
        const auto real = std::chrono::steady_clock::now() - real_start_;
        return time_point(std::chrono::hours(1)) + real * factor_;
    }
    platform::Task<void> sleep_until(time_point when) override {
        const auto left = when - now();
        if (left <= duration::zero()) co_return;
        asio::steady_timer timer(co_await asio::this_coro::executor, left / factor_);
        co_await timer.async_wait(asio::use_awaitable);
    }

  private:
    int factor_;
    std::chrono::steady_clock::time_point real_start_;
};

}  // namespace quillora::testing
