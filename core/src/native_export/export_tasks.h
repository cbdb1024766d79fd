// Every call of the platform presenter runs in a step task of its own, so that a command can stop
// waiting (cancellation, a deadline, its operation no longer current) without tearing down the
// presenter's work, and so that an answer nobody waits for any more is still settled: each answer
// is taken either by the waiting side or by the step's disposer, exactly once.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/src/native_export/export_registry.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/deadline.h"

namespace quillora::core::native_export {

inline constexpr std::chrono::milliseconds kStepTick{5};
inline constexpr std::chrono::seconds kCapabilityStepLimit{3};
inline constexpr std::chrono::seconds kOperationStepLimit{12};
inline constexpr std::chrono::seconds kEndNoticeLimit{5};

// Whether the guarded operation is still current.
using OperationProbe = std::function<bool()>;
OperationProbe always_current_probe();
OperationProbe strong_probe(const Record& record, const Operation& operation);
OperationProbe weak_probe(const Record& record, const Operation& operation);

// The one-delivery slot between a step task and its waiting side.
template <class T>
class StepDelivery {
  public:
    using Disposer = std::function<void(T)>;
    // What the waiting side can find: nothing yet, the task ended without sending, the task's own
    // guard outcome, or the answer.
    struct Closed {};
    using Taken = std::variant<Closed, WaitOutcome, T>;

    explicit StepDelivery(Disposer disposer) : disposer_(std::move(disposer)) {}

    void send_outcome(WaitOutcome outcome) {
        std::lock_guard lock(mu_);
        if (!closed_ && !slot_) slot_.emplace(outcome);
    }
    // Stores the answer, or hands it to the disposer when the waiting side is gone.
    void send_answer(T answer) {
        {
            std::lock_guard lock(mu_);
            if (!closed_ && !slot_) {
                slot_.emplace(std::move(answer));
                return;
            }
        }
        dispose(std::move(answer));
    }
    // The task ended without sending (it failed or was dropped).
    void sender_gone() {
        std::lock_guard lock(mu_);
        if (!closed_ && !slot_) slot_.emplace(Closed{});
    }
    std::optional<Taken> try_take() {
        std::lock_guard lock(mu_);
        return std::exchange(slot_, std::nullopt);
    }
    // The waiting side gives up: a stored answer nobody took goes to the disposer.
    void close() {
        std::optional<Taken> left;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            left = std::exchange(slot_, std::nullopt);
        }
        if (left && std::holds_alternative<T>(*left)) dispose(std::move(std::get<T>(*left)));
    }
    void dispose(T answer) {
        if (disposer_) disposer_(std::move(answer));
    }

  private:
    std::mutex mu_;
    std::optional<Taken> slot_;
    bool closed_ = false;
    Disposer disposer_;
};

// The guard a step task and its waiting side both run.
struct StepGuard {
    ops::CancelWaiter waiter;
    std::shared_ptr<platform::Clock> clock;
    platform::Clock::time_point deadline;
    OperationProbe probe;

    int poll() const { return ops::poll_before_deadline(waiter, *clock, deadline, probe); }
};

inline WaitOutcome outcome_of_poll(int decided) {
    return decided == 2 ? WaitOutcome::expired : WaitOutcome::cancelled;
}

// Releases a broker flag when the step ends, however it ends.
class FlagGuard {
  public:
    FlagGuard(std::shared_ptr<BrokerFlags> flags, std::atomic<bool> BrokerFlags::*flag)
        : flags_(std::move(flags)), flag_(flag) {}
    FlagGuard(FlagGuard&& other) noexcept : flags_(std::move(other.flags_)), flag_(other.flag_) {}
    FlagGuard& operator=(FlagGuard&&) = delete;
    ~FlagGuard() { release(); }
    void release() {
        if (auto flags = std::exchange(flags_, nullptr))
            ((*flags).*flag_).store(false, std::memory_order_release);
    }

  private:
    std::shared_ptr<BrokerFlags> flags_;
    std::atomic<bool> BrokerFlags::*flag_;
};

// Runs one presenter call under the guard and delivers its answer once. The factory runs at most
// once, and only while the guard still says go on.
template <class T>
platform::Task<void> run_step_task(StepGuard guard, FlagGuard flag,
                                   std::function<platform::Task<T>()> factory,
                                   std::shared_ptr<StepDelivery<T>> delivery) {
    struct SenderGone {
        std::shared_ptr<StepDelivery<T>> d;
        ~SenderGone() { d->sender_gone(); }
    } gone{delivery};
    if (int decided = guard.poll(); decided != -1) {
        flag.release();
        delivery->send_outcome(outcome_of_poll(decided));
        co_return;
    }
    auto future = std::exchange(factory, nullptr)();
    if (int decided = guard.poll(); decided != -1) {
        flag.release();
        delivery->send_outcome(outcome_of_poll(decided));
        co_return;
    }
    T answer = co_await std::move(future);
    flag.release();
    if (guard.poll() != -1) {
        delivery->dispose(std::move(answer));
        co_return;
    }
    delivery->send_answer(std::move(answer));
}

// The waiting side: re-checks the guard at every wake and at least every 5 ms. Whenever it ends,
// also when the waiting task is dropped, the step's own signal is set and the delivery is closed.
template <class T>
platform::Task<std::variant<WaitOutcome, T>> await_step(StepGuard guard, ops::CancelSignal step_signal,
                                                        std::shared_ptr<StepDelivery<T>> delivery) {
    using namespace asio::experimental::awaitable_operators;
    struct EndOfWait {
        ops::CancelSignal& signal;
        std::shared_ptr<StepDelivery<T>>& delivery;
        ~EndOfWait() {
            signal.signal();
            delivery->close();
        }
    } end{step_signal, delivery};
    auto& runtime = platform::Runtime::global();
    for (;;) {
        if (int decided = guard.poll(); decided != -1) co_return outcome_of_poll(decided);
        if (auto taken = delivery->try_take()) {
            if (std::holds_alternative<typename StepDelivery<T>::Closed>(*taken))
                co_return WaitOutcome::unavailable;
            if (auto* outcome = std::get_if<WaitOutcome>(&*taken)) co_return *outcome;
            T answer = std::move(std::get<T>(*taken));
            if (int decided = guard.poll(); decided != -1) {
                delivery->dispose(std::move(answer));
                co_return outcome_of_poll(decided);
            }
            co_return std::move(answer);
        }
        co_await (guard.waiter.wait_changed() ||
                  runtime.sleep_until(std::chrono::steady_clock::now() + kStepTick));
    }
}

// Starts the watchdog that ends the operation as expired at its deadline.
void spawn_operation_watchdog(const Record& record, const Operation& operation, ops::CancelWaiter waiter);
// The end notice of an ended operation: the presenter is told once, within 5 s.
void spawn_operation_tasks(const Record& record, const Operation& operation);

// The capability step of the begin commands.
platform::Task<std::expected<void, ExportFailure>> capability_step(Record record, Operation operation,
                                                                   OperationProbe probe);
// One export operation step: the presenter's typed answer or a failure with the operation's flag.
platform::Task<std::expected<ExportAnswer, ExportFailure>> await_export_operation(Record record,
                                                                                  Operation operation,
                                                                                  ExportStepRequest request);
// One share operation step: the presenter's JSON answer or a failure with the operation's flag.
platform::Task<std::expected<Json, ExportFailure>> await_share_operation(Record record, Operation operation,
                                                                         ExportStepRequest request,
                                                                         ShareCommit commit);

std::expected<void, ExportFailure> share_cancel_commit(const platform::Clock& clock,
                                                       platform::Clock::time_point notice_deadline);

}  // namespace quillora::core::native_export
