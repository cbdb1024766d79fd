// Short waits between the headless loop's thread and the threads that call into it. A thread that
// falls asleep on a futex and is woken on an idle virtual CPU pays tens of microseconds to come
// back, far more than an inline command costs; a call answered within a few microseconds is
// therefore first waited for by spinning, for a bounded time, and only then by sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quillora::shell::headless {

// How long a waiting side spins before it sleeps. Long enough to cover an inline command and a
// pipe wake-up in the bridge driver, short enough that an idle process costs nothing measurable.
inline constexpr std::chrono::microseconds kSpinBudget{50};

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Spinning only pays when the other side can run meanwhile: with the process held to one CPU the
// spin would take the very time slice the answering thread needs.
bool spin_worthwhile();

// Spins until `ready()` holds or `budget` has passed; answers `ready()`.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds budget) {
    if (ready()) return true;
    if (budget <= std::chrono::nanoseconds::zero() || !spin_worthwhile()) return false;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        // The clock is read once per round: a pause costs tens of cycles, a clock read more.
        for (int i = 0; i < 16; ++i) {
            cpu_pause();
            if (ready()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
    }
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

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace quillora::shell::headless
