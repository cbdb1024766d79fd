#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quillora::core {

// A broker's one mutex with the "poisoned" flag beside it: a holder that fails while holding it
// sets the flag, and every later locker is told the state is unavailable.
struct BrokerMutex {
    std::mutex mutex;
    std::atomic<bool> poisoned{false};
};

// Holds a BrokerMutex. A guard released while an exception unwinds through its holder (or one that
// was told so with poison()) leaves the mutex poisoned.
class BrokerGuard {
  public:
    explicit BrokerGuard(BrokerMutex& m)
        : mutex_(&m), lock_(m.mutex), exceptions_(std::uncaught_exceptions()) {}
    BrokerGuard(BrokerGuard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    BrokerGuard& operator=(BrokerGuard&&) = delete;
    BrokerGuard(const BrokerGuard&) = delete;
    BrokerGuard& operator=(const BrokerGuard&) = delete;
    ~BrokerGuard() {
        if (mutex_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) poison();
    }

    // Marks the state as broken for every later locker (the lock itself stays held until release).
    void poison() {
        if (mutex_ != nullptr) mutex_->poisoned.store(true);
    }
    // Releases the lock early.
    void unlock() {
        if (lock_.owns_lock()) lock_.unlock();
    }

  private:
    BrokerMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// Locks the mutex; nothing (and the lock released again at once) when a former holder failed.
inline std::optional<BrokerGuard> lock_broker(BrokerMutex& m) {
    std::optional<BrokerGuard> guard(std::in_place, m);
    if (m.poisoned.load()) guard.reset();
    return guard;
}

// Locks the mutex whatever state a former holder left: for clean-up that must go on regardless.
inline BrokerGuard lock_broker_ignoring_poison(BrokerMutex& m) {
    return BrokerGuard(m);
}

}  // namespace quillora::core
