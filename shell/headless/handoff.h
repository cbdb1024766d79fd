// Short waits between the headless loop's thread and the threads that call into it. A thread that
// falls asleep on a futex and is woken on an idle virtual CPU pays tens of microseconds to come
// back, far more than an inline command costs; a call answered within a few microseconds is
// therefore first waited for by spinning, for a bounded time, and only then by sleeping.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quillora::shell::headless {

// How long a waiting side keeps looking before it sleeps. Long enough to cover an inline command
// and a pipe wake-up in the bridge driver, short enough that an idle process costs nothing
// measurable.
inline constexpr std::chrono::microseconds kSpinBudget{50};
// The first part of it spins on the CPU; the rest gives the CPU away between looks. The two
// threads of a hand-off can end up on one CPU (the scheduler often wakes a thread where its waker
// runs): a thread that only spun would then keep the other, the one it waits for, off the CPU for
// its whole budget, every time.
inline constexpr std::chrono::microseconds kPauseBudget{10};

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Whether the process may run on more than one CPU. With one only, a pure spin can never see the
// other side move; the wait yields from the start.
bool several_cpus();

// Looks until `ready()` holds or `budget` has passed; answers `ready()`.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds budget) {
    if (ready()) return true;
    if (budget <= std::chrono::nanoseconds::zero()) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + budget;
    if (several_cpus()) {
        const auto pause_until = start + std::min<std::chrono::nanoseconds>(budget, kPauseBudget);
        do {
            // The clock is read once per round: a pause costs tens of cycles, a clock read more.
            for (int i = 0; i < 16; ++i) {
                cpu_pause();
                if (ready()) return true;
            }
        } while (std::chrono::steady_clock::now() < pause_until);
    }
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        sched_yield();
    }
    return ready();
}

// One value handed from one thread to another that waits for it. Hold it in a shared_ptr that both
// sides own: the giving side still touches the condition variable after the value is visible, so
// the waiter must not be the only owner.
template <class T>
class Handoff {
  public:
    void set(T value) {
        {
            std::lock_guard lock(mu_);
            value_.emplace(std::move(value));
            ready_.store(true, std::memory_order_release);
        }
        // Without a sleeper (the waiter still spinning) this stays in user space.
        cv_.notify_one();
    }

    // True once the value is there; false when `timeout` passed first.
    bool wait_for(std::chrono::nanoseconds timeout) {
        if (spin_until([this] { return ready_.load(std::memory_order_acquire); },
                       std::min<std::chrono::nanoseconds>(kSpinBudget, timeout)))
            return true;
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [this] { return ready_.load(std::memory_order_relaxed); });
    }
    void wait() {
        if (spin_until([this] { return ready_.load(std::memory_order_acquire); }, kSpinBudget)) return;
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return ready_.load(std::memory_order_relaxed); });
    }

    // The value, after a wait that saw it.
    T take() { return std::move(*value_); }

    // Readies it for another value. Only for a sole owner: nobody may give into it meanwhile.
    void reset() {
        std::lock_guard lock(mu_);
        value_.reset();
        ready_.store(false, std::memory_order_relaxed);
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace quillora::shell::headless
