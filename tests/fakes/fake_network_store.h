// A network configuration store whose notifications tests inject.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/network_store.h"

namespace quillora::testing {

// Hands out stores that wait on one shared queue of notifications. notify() adds to the queue, and
// run_once() on a store takes the front item and passes it to that store's callback. Each item
// goes to a single store, and items queued before a store is opened wait for it. The factory and
// the stores hold a plain pointer to the fake, so it must outlive them.
class FakeNetworkStore {
  public:
    // The factory to put in the platform services; each subscription reads this fake's queue.
    platform::NetworkStoreFactory factory() {
        return [this](platform::NetworkStore::ChangeCallback cb)
                   -> std::expected<std::unique_ptr<platform::NetworkStore>, int> {
            std::lock_guard lock(mu_);
            // Counted before the error check, so opened() includes failed attempts and can be used
            // to check retries.
            ++opened_;
            if (open_error_ != 0) return std::unexpected(open_error_);
            return std::make_unique<Store>(this, std::move(cb));
        };
    }
    // Queues one notification: the keys, or none for "lost notifications".
    void notify(std::optional<std::vector<std::string>> keys) {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(keys));
        cv_.notify_all();
    }
    void fail_open(int error) {
        std::lock_guard lock(mu_);
        open_error_ = error;
    }
    int opened() const {
        std::lock_guard lock(mu_);
        return opened_;
    }

  private:
    class Store final : public platform::NetworkStore {
      public:
        Store(FakeNetworkStore* owner, ChangeCallback cb) : owner_(owner), cb_(std::move(cb)) {}
        // Handles one notification per call. If one is already queued it doesn't wait, even with a
        // zero timeout.
        RunResult run_once(std::chrono::milliseconds timeout) override {
            std::unique_lock lock(owner_->mu_);
            if (!owner_->cv_.wait_for(lock, timeout, [&] { return !owner_->queue_.empty(); }))
                return RunResult::TimedOut;
            auto keys = std::move(owner_->queue_.front());
            owner_->queue_.pop_front();
            // Released before the callback, which may call notify() or other methods that take
            // this mutex.
            lock.unlock();
            // A null pointer stands for lost notifications, while an empty list arrives as a
            // non-null pointer to no keys. The keys live in a local, so the pointer is good only
            // during the callback.
            cb_(keys ? &*keys : nullptr);
            return RunResult::HandledSource;
        }
        bool valid() const override { return true; }

      private:
        FakeNetworkStore* owner_;
        ChangeCallback cb_;
    };

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::optional<std::vector<std::string>>> queue_;
    int open_error_ = 0;
    int opened_ = 0;
};

}  // namespace quillora::testing
