// A monotonic clock that tests move by hand. Tasks sleeping on it resume when advance() passes
// their deadline, so deadlines of minutes cost nothing in a test.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace quillora::testing {

// Keeps a hand-set time and a list of sleeping coroutines. sleep_until() parks a one-shot sender
// with its deadline and waits on the receiver, and advance() moves the time and fires the senders
// that have come due. One mutex guards both the time and the list, so a sleeper either sees the
// new time or is in the list when advance() scans it.
class FakeClock final : public platform::Clock {
  public:
    explicit FakeClock(time_point start = time_point(std::chrono::hours(1))) : now_(start) {}

    time_point now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }

    platform::Task<void> sleep_until(time_point when) override {
        std::optional<platform::OneShot<bool>::Receiver> rx;
        {
            std::lock_guard lock(mu_);
            if (now_ >= when) co_return;
            auto [tx, r] = platform::OneShot<bool>::make(co_await asio::this_coro::executor);
            sleepers_.push_back({when, std::move(tx)});
            // The receiver is moved out of the block so that the wait below happens with the mutex
            // released; advance() needs that mutex to wake this task.
            rx.emplace(std::move(r));
        }
        co_await rx->recv();
    }

    void advance(duration by) {
        std::vector<platform::OneShot<bool>::Sender> due;
        {
            std::lock_guard lock(mu_);
            now_ += by;
            // Deadlines equal to the new time count as due, matching the >= test in sleep_until():
            // with a sleeper at 1h+5s, advancing from 1h by 5s wakes it. The partition doesn't
            // keep order, so tasks woken by one advance() may not be signalled in deadline order.
            auto it = std::partition(sleepers_.begin(), sleepers_.end(),
                                     [&](const Sleeper& s) { return s.when > now_; });
            for (auto i = it; i != sleepers_.end(); ++i) due.push_back(std::move(i->tx));
            sleepers_.erase(it, sleepers_.end());
        }
        // Sent after the lock is released, because a woken task may call now() or sleep_until(),
        // which take the same mutex.
        for (auto& tx : due) tx.send(true);
    }

    // Lets a test check that a task is parked before it advances the clock.
    std::size_t sleepers() const {
        std::lock_guard lock(mu_);
        return sleepers_.size();
    }

  private:
    struct Sleeper {
        time_point when;
        platform::OneShot<bool>::Sender tx;
    };
    mutable std::mutex mu_;
    time_point now_;
    std::vector<Sleeper> sleepers_;
};

}  // namespace quillora::testing
