// The headless loop's task queue and the hand-off the callers wait on: order, wake-ups after the
// spin has given up, and an idle loop that sleeps.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "shell/headless/handoff.h"
#include "shell/headless/headless_backend.h"

namespace quillora::shell::headless {
namespace {

using namespace std::chrono_literals;

// The loop of a bare backend on a thread of its own.
class LoopFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_.allow_any_thread();
        auto started = std::make_shared<Handoff<bool>>();
        loop_ = std::thread([this, started] {
            code_ = backend_.run([this, started] {
                loop_thread_ = ::pthread_self();
                started->set(true);
            });
        });
        ASSERT_TRUE(started->wait_for(10s));
    }
    void TearDown() override {
        backend_.exit(7);
        loop_.join();
        EXPECT_EQ(code_, 7);
    }
    // Waits until every task posted before has run.
    void drain() {
        auto done = std::make_shared<Handoff<bool>>();
        backend_.post_main([done] { done->set(true); });
        ASSERT_TRUE(done->wait_for(10s));
    }
    std::chrono::nanoseconds loop_cpu_time() const {
        clockid_t clock;
        timespec ts{};
        EXPECT_EQ(::pthread_getcpuclockid(loop_thread_, &clock), 0);
        EXPECT_EQ(::clock_gettime(clock, &ts), 0);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    HeadlessBackend backend_;
    std::thread loop_;
    pthread_t loop_thread_{};
    int code_ = -1;
};

TEST_F(LoopFixture, TasksFromManyThreadsRunOnceEachInTheOrderEachThreadPosted) {
    constexpr int kThreads = 4, kTasks = 5000;
    // Touched on the loop's thread only.
    std::vector<int> next(kThreads, 0);
    int out_of_order = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                backend_.post_main([&, t, i] {
                    if (next[t] != i) ++out_of_order;
                    next[t] = i + 1;
                });
                // Now and then a pause longer than the loop's spin, so it also wakes from sleep.
                if (i % 500 == 499) std::this_thread::sleep_for(kSpinBudget * 4);
            }
        });
    }
    for (auto& p : posters) p.join();
    drain();
    EXPECT_EQ(out_of_order, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kTasks);
}

TEST_F(LoopFixture, AnIdleLoopSleeps) {
    drain();
    const auto before = loop_cpu_time();
    std::this_thread::sleep_for(300ms);
    // A loop that kept spinning would spend about the whole 300 ms; the bounded spin costs at most
    // its budget once.
    EXPECT_LT(loop_cpu_time() - before, 30ms);
    // And a task posted to the sleeping loop still runs.
    drain();
}

TEST(Handoff, ValueFromAnotherThreadBeforeOrAfterTheSpinGaveUp) {
    for (const std::chrono::microseconds delay : {0us, 20000us}) {
        auto h = std::make_shared<Handoff<std::vector<int>>>();
        std::thread giver([h, delay] {
            std::this_thread::sleep_for(delay);
            h->set(std::vector<int>{1, 2, 3});
        });
        ASSERT_TRUE(h->wait_for(10s));
        EXPECT_EQ(h->take(), (std::vector<int>{1, 2, 3}));
        giver.join();
    }
}

TEST(Handoff, TimesOutWithoutAValueAndALateValueStillHasItsSlot) {
    auto h = std::make_shared<Handoff<int>>();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(h->wait_for(5ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 5ms);
    std::thread([h] { h->set(4); }).join();
    h->wait();
    EXPECT_EQ(h->take(), 4);
}

}  // namespace
}  // namespace quillora::shell::headless
