// A result that another thread settles once and a task awaits with a deadline. The result is kept
// in the shared record, so a wake that loses a race with the timer loses nothing.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/runtime.h"

namespace quillora::core::lan {

template <class T>
class Completion {
  public:
    // Settles once; later calls do nothing. Any thread.
    void set(T value) {
        std::vector<platform::OneShot<bool>::Sender> wake;
        {
            std::lock_guard lock(mu_);
            if (settled_) return;
            settled_ = true;
            value_ = std::move(value);
            wake.swap(waiters_);
        }
        for (auto& w : wake) w.send(true);
    }
    // Settles without a value (the producer ended without a result).
    void abandon() {
        std::vector<platform::OneShot<bool>::Sender> wake;
        {
            std::lock_guard lock(mu_);
            if (settled_) return;
            settled_ = true;
            wake.swap(waiters_);
        }
        for (auto& w : wake) w.send(true);
    }
    bool settled() const {
        std::lock_guard lock(mu_);
        return settled_;
    }
    // The value once settled with one; moves it out.
    std::optional<T> take() {
        std::lock_guard lock(mu_);
        return std::exchange(value_, std::nullopt);
    }

    // Resumes when settled or when `clock` reaches `until`; true when settled.
    platform::Task<bool> wait_until(platform::Clock& clock, platform::Clock::time_point until) {
        using namespace asio::experimental::awaitable_operators;
        std::optional<platform::OneShot<bool>::Receiver> rx;
        {
            std::lock_guard lock(mu_);
            if (settled_) co_return true;
            auto [tx, r] = platform::OneShot<bool>::make(co_await asio::this_coro::executor);
            waiters_.push_back(std::move(tx));
            rx.emplace(std::move(r));
        }
        co_await (rx->recv() || clock.sleep_until(until));
        co_return settled();
    }

  private:
    mutable std::mutex mu_;
    bool settled_ = false;
    std::optional<T> value_;
    std::vector<platform::OneShot<bool>::Sender> waiters_;
};

}  // namespace quillora::core::lan
