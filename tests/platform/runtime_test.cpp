/*
 * Runs coroutines on the shared global runtime and watches them from the test thread through
 * promises and atomics. Channels, watches and a fake clock suspend the tasks, and the test then
 * sends, sets or advances to resume them. Tasks borrow the test's locals by reference, so a test
 * has to see its tasks finish before it returns.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "tests/fakes/fake_clock.h"

namespace quillora::platform {
namespace {

template <class T>
T wait_for(std::future<T>& f) {
    // A timeout is recorded but does not stop the test, so get would then go on blocking.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
}

TEST(OneShot, CarriesOneValueOrNothingWhenTheSenderIsDropped) {
    auto& rt = Runtime::global();
    std::promise<std::optional<int>> got;
    auto f = got.get_future();
    auto [tx, rx] = OneShot<int>::make();
    // The lambda captures nothing and takes its state as parameters, because the coroutine
    // outlives the temporary lambda.
    rt.spawn([](OneShot<int>::Receiver rx, std::promise<std::optional<int>>& got) -> Task<void> {
        got.set_value(co_await rx.recv());
    }(std::move(rx), got));
    tx.send(42);
    tx.send(7);  // later sends do nothing
    EXPECT_EQ(wait_for(f), 42);

    std::promise<std::optional<int>> dropped;
    auto g = dropped.get_future();
    {
        // The block's end destroys the unsent sender, which must wake the receiver with no value.
        auto [tx2, rx2] = OneShot<int>::make();
        rt.spawn([](OneShot<int>::Receiver rx, std::promise<std::optional<int>>& got) -> Task<void> {
            got.set_value(co_await rx.recv());
        }(std::move(rx2), dropped));
    }
    EXPECT_EQ(wait_for(g), std::nullopt);
}

// Hundreds of waiting tasks hold no worker thread: a further task still runs at once.
TEST(Runtime, WaitingTasksDoNotStarveOthers) {
    auto& rt = Runtime::global();
    constexpr int kWaiting = 500;
    // Keeps the senders alive; dropping one would end its task's wait early and spoil the zero
    // count below.
    std::vector<OneShot<int>::Sender> senders;
    std::atomic<int> finished{0};
    for (int i = 0; i < kWaiting; ++i) {
        auto [tx, rx] = OneShot<int>::make();
        senders.push_back(std::move(tx));
        rt.spawn([](OneShot<int>::Receiver rx, std::atomic<int>& finished) -> Task<void> {
            co_await rx.recv();
            ++finished;
        }(std::move(rx), finished));
    }
    std::promise<int> other;
    auto f = other.get_future();
    rt.spawn([](std::promise<int>& p) -> Task<void> {
        p.set_value(co_await Runtime::global().blocking([] { return 5; }));
    }(other));
    EXPECT_EQ(wait_for(f), 5);
    EXPECT_EQ(finished.load(), 0);
    for (auto& s : senders) s.send(1);
    for (int i = 0; i < 2000 && finished.load() < kWaiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), kWaiting);
}

TEST(Watch, WatchersSeeTheLatestValue) {
    Watch<int> w(1);
    std::promise<std::uint64_t> seen;
    auto f = seen.get_future();
    Runtime::global().spawn([](Watch<int>& w, std::promise<std::uint64_t>& p) -> Task<void> {
        // Waits for a version later than 0, so it answers 1 whether the task starts before or
        // after the set.
        p.set_value(co_await w.changed(0));
    }(w, seen));
    w.set(2);
    EXPECT_EQ(wait_for(f), 1u);
    EXPECT_EQ(w.get(), 2);
}

TEST(FakeClock, SleepersWakeOnlyWhenTheClockPassesTheirDeadline) {
    testing::FakeClock clock;
    std::promise<void> woke;
    auto f = woke.get_future();
    const auto deadline = clock.now() + std::chrono::seconds(180);
    Runtime::global().spawn(
        [](testing::FakeClock& c, Clock::time_point d, std::promise<void>& p) -> Task<void> {
            co_await c.sleep_until(d);
            p.set_value();
        }(clock, deadline, woke));
    // Without this wait, the timeout check below could pass merely because the task had not begun
    // to sleep.
    for (int i = 0; i < 200 && clock.sleepers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.advance(std::chrono::seconds(179));
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Now exactly 180 s, so reaching the deadline is enough to wake the sleeper.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace quillora::platform
