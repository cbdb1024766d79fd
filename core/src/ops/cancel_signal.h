// The cancellation signal of one operation: a flag that is only ever set, with waiters.
//
// An owner handle (CancelSignal) may set it; waiter handles (CancelWaiter) wait for a change. Every
// set wakes every waiter; the last owner handle to go closes the signal, which wakes them too. A
// waiter made after a set does not see that set as a change, but reads the value as set.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "platform/clock.h"
#include "platform/runtime.h"

namespace quillora::core::ops {

struct CancelBlock;
class CancelWaiter;

// Owner handle. Copies add owners; the block lives as long as any handle refers to it.
class CancelSignal {
  public:
    CancelSignal(const CancelSignal& other);
    CancelSignal& operator=(const CancelSignal& other);
    CancelSignal(CancelSignal&& other) noexcept = default;
    CancelSignal& operator=(CancelSignal&& other) noexcept;
    ~CancelSignal();

    // Sets the value (again, when already set) and wakes every waiter. Never blocks on a waiter.
    void signal() const;
    bool is_set() const;
    // A new waiter that waits only for changes after this call.
    CancelWaiter subscribe() const;
    // Resumes once no waiter handle is left.
    platform::Task<void> wait_until_unwatched() const;

  private:
    friend std::pair<CancelSignal, CancelWaiter> new_cancel_signal();
    explicit CancelSignal(std::shared_ptr<CancelBlock> block) : block_(std::move(block)) {}
    void release();
    std::shared_ptr<CancelBlock> block_;
};

// Waiter handle: remembers the version it has seen.
class CancelWaiter {
  public:
    CancelWaiter(const CancelWaiter& other);
    CancelWaiter& operator=(const CancelWaiter&) = delete;
    CancelWaiter(CancelWaiter&& other) noexcept = default;
    CancelWaiter& operator=(CancelWaiter&&) = delete;
    ~CancelWaiter();

    bool is_set() const;
    // True once the signal was set after this handle was made, or closed.
    bool changed() const;
    // Resumes when changed() holds. A wait dropped before it finished unregisters itself.
    platform::Task<void> wait_changed();

  private:
    friend class CancelSignal;
    friend std::pair<CancelSignal, CancelWaiter> new_cancel_signal();
    CancelWaiter(std::shared_ptr<CancelBlock> block, std::uint64_t seen)
        : block_(std::move(block)), seen_(seen) {}
    std::shared_ptr<CancelBlock> block_;
    std::uint64_t seen_;
};

// A fresh signal, not set, with one owner and one waiter.
std::pair<CancelSignal, CancelWaiter> new_cancel_signal();

// How a guarded wait ended when its own branch did not decide it.
enum class WaitEnd { Cancelled, Expired };

// Waits for the first of: a change of the signal, the deadline on `clock`. At each wake the signal
// is looked at first, so a cancellation visible at the same wake as the deadline wins.
platform::Task<WaitEnd> wait_cancel_or_deadline(CancelWaiter& waiter, platform::Clock& clock,
                                                platform::Clock::time_point deadline);

// The same race with a third branch (a panel's answer, say), polled last. The branch's result is
// dropped when the signal or the deadline wins.
template <class T>
platform::Task<std::variant<WaitEnd, T>> wait_cancel_deadline_or(CancelWaiter& waiter, platform::Clock& clock,
                                                                 platform::Clock::time_point deadline,
                                                                 platform::Task<T> branch) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (waiter.wait_changed() || clock.sleep_until(deadline) || std::move(branch));
    if (waiter.changed()) co_return WaitEnd::Cancelled;
    if (clock.now() >= deadline) co_return WaitEnd::Expired;
    if (first.index() != 2) {
        // A branch woke without its condition holding (cannot happen with a sound clock); the
        // deadline is the safe reading.
        co_return WaitEnd::Expired;
    }
    co_return std::move(std::get<2>(first));
}

}  // namespace quillora::core::ops
