// The process's async runtime: a worker pool for command tasks, a blocking pool for system calls
// that may wait (DNS-SD, file sync), timers, and one-shot and watch channels.
//
// Tasks are C++20 coroutines (asio::awaitable). A task that waits for a panel, a transfer or a
// deadline suspends; it never holds a worker thread while it waits, so hundreds of pending calls
// cannot starve the others.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillora::platform {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
  public:
    // The process-wide runtime, created on first use and never destroyed (threads end with the process).
    static Runtime& global();

    Runtime(std::size_t workers, std::size_t blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return workers_.get_executor(); }
    asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // Starts a detached task on the worker pool. Nothing waits for it and nothing cancels it.
    // Each task runs on a strand of its own: the branches of a race inside it (a signal against a
    // deadline, say) then never complete at the same time on two threads, while tasks still run
    // in parallel with each other.
    void spawn(Task<void> task) {
        asio::co_spawn(asio::make_strand(workers_.get_executor()), std::move(task), asio::detached);
    }

    // Runs a plain function on the worker pool.
    template <class F>
    void post(F&& f) {
        asio::post(workers_, std::forward<F>(f));
    }

    // Runs `f` on the blocking pool and resumes the calling task on the worker pool with its result.
    template <class F>
    Task<std::invoke_result_t<F>> blocking(F f);

    // Waits on the worker pool until the real steady clock reaches `when`.
    Task<void> sleep_until(std::chrono::steady_clock::time_point when);

    void join();

  private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// A channel that carries exactly one value from any thread to one waiting task. Dropping the
// sender without sending wakes the receiver with nothing.
template <class T>
class OneShot {
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<T>)>;

  public:
    class Sender {
      public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                ch_ = std::move(other.ch_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        // Sends once; later calls do nothing. Safe from any thread.
        void send(T value) {
            if (auto ch = std::exchange(ch_, nullptr)) {
                ch->try_send(asio::error_code{}, std::optional<T>(std::move(value)));
            }
        }
        explicit operator bool() const { return ch_ != nullptr; }

      private:
        void close() {
            if (auto ch = std::exchange(ch_, nullptr)) ch->try_send(asio::error_code{}, std::optional<T>());
        }
        std::shared_ptr<Channel> ch_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
        // The value, or nothing when the sender was dropped without sending.
        Task<std::optional<T>> recv() {
            auto [ec, value] = co_await ch_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return std::nullopt;
            co_return std::move(value);
        }
        // Non-blocking look: the value when it has arrived.
        std::optional<std::optional<T>> try_recv() {
            std::optional<std::optional<T>> out;
            ch_->try_receive([&](asio::error_code, std::optional<T> v) { out = std::move(v); });
            return out;
        }

      private:
        std::shared_ptr<Channel> ch_;
    };

    static std::pair<Sender, Receiver> make(asio::any_io_executor ex) {
        auto ch = std::make_shared<Channel>(ex, 1);
        return {Sender(ch), Receiver(ch)};
    }
    static std::pair<Sender, Receiver> make() { return make(Runtime::global().executor()); }
};

// A value that many tasks can watch for changes: each watcher sees the latest value.
template <class T>
class Watch {
  public:
    explicit Watch(T initial) : value_(std::move(initial)) {}

    void set(T value) {
        std::vector<typename OneShot<bool>::Sender> wake;
        {
            std::lock_guard lock(mu_);
            value_ = std::move(value);
            ++version_;
            wake.swap(waiters_);
        }
        for (auto& w : wake) w.send(true);
    }
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    std::uint64_t version() const {
        std::lock_guard lock(mu_);
        return version_;
    }
    // Resumes once the version moves past `seen`, answering the new version.
    Task<std::uint64_t> changed(std::uint64_t seen) {
        for (;;) {
            std::optional<typename OneShot<bool>::Receiver> rx;
            {
                std::lock_guard lock(mu_);
                if (version_ != seen) co_return version_;
                auto [s, r] = OneShot<bool>::make();
                waiters_.push_back(std::move(s));
                rx.emplace(std::move(r));
            }
            co_await rx->recv();
        }
    }

  private:
    mutable std::mutex mu_;
    T value_;
    std::uint64_t version_ = 0;
    std::vector<typename OneShot<bool>::Sender> waiters_;
};

template <class F>
Task<std::invoke_result_t<F>> Runtime::blocking(F f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto [tx, rx] = OneShot<bool>::make(executor());
        asio::post(blocking_, [f = std::move(f), tx = std::move(tx)]() mutable {
            f();
            tx.send(true);
        });
        co_await rx.recv();
    } else {
        auto [tx, rx] = OneShot<R>::make(executor());
        asio::post(blocking_, [f = std::move(f), tx = std::move(tx)]() mutable { tx.send(f()); });
        auto value = co_await rx.recv();
        co_return std::move(*value);
    }
}

}  // namespace quillora::platform
