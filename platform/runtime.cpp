/*
 * Runs tasks on one pool and waiting system calls on another, and lets a task sleep on a timer
 * without holding a thread.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <thread>

namespace quillora::platform {

Runtime& Runtime::global() {
    // Leaked on purpose: the process leaves with _exit while workers may still run.
    static Runtime* runtime = [] {
        // hardware_concurrency may answer 0 when it cannot tell, so at least two workers are made.
        const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
        return new Runtime(cores, 4);
    }();
    return *runtime;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
    join();
}

void Runtime::join() {
    workers_.join();
    blocking_.join();
}

Task<void> Runtime::sleep_until(std::chrono::steady_clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quillora::platform
