/*
 * Runs the presenter calls of an operation in the background while the command awaits them under a
 * deadline, a cancel signal and a currency probe. A step polls its guard, takes the record's
 * step-in-flight flag and spawns a task that shares a delivery object with the awaiting side; an
 * answer the command no longer takes goes to the delivery's handler instead. Failed or abandoned
 * steps mostly end the operation through the registry, which calls back here to send the presenter
 * one cancel notice. Notices use a flag of their own, and a watchdog expires an operation that
 * nothing else ended.
 */
#include "core/src/native_export/export_tasks.h"

#include "core/src/native_export/export_receipts.h"

namespace quillora::core::native_export {
namespace {

using Clock = platform::Clock;

bool take_flag(std::atomic<bool>& flag) {
    bool expected = false;
    return flag.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}

Clock::time_point step_deadline(const ExportRecord& record, const ExportOperation& operation,
                                std::chrono::seconds limit) {
    // The operation's own deadline caps the step: with 5 s left, a 20 s limit still gives 5 s.
    return std::min(operation.deadline, record.clock->now() + limit);
}

// Holds the record and operation weakly, so waiting for the deadline keeps neither alive; the
// clock is shared because the wait needs it even after the record is gone.
platform::Task<void> run_watchdog(std::shared_ptr<Clock> clock, Clock::time_point deadline,
                                  ops::CancelWaiter waiter, std::weak_ptr<ExportRecord> weak_record,
                                  std::weak_ptr<ExportOperation> weak_operation) {
    const auto end = co_await ops::wait_cancel_or_deadline(waiter, *clock, deadline);
    // finish_export_operation signals this waiter, so a wait that ends before the deadline has
    // nothing left to do.
    if (end != ops::WaitEnd::Expired) co_return;
    auto record = weak_record.lock();
    auto operation = weak_operation.lock();
    if (record && operation) finish_export_operation(record, operation, ExportPhase::expired);
}

// The awaiting side of an end notice, as a task of its own: at most until the notice deadline.
template <class T>
platform::Task<void> await_end_notice(StepGuard guard, ops::CancelSignal signal,
                                      std::shared_ptr<StepDelivery<T>> delivery, Operation operation) {
    auto result = co_await await_step<T>(std::move(guard), std::move(signal), delivery);
    // Share answers are Json and can carry the may-have hint; for the export family this branch is
    // not compiled.
    if constexpr (std::is_same_v<T, std::expected<Json, ExportFailure>>) {
        if (auto* answer = std::get_if<T>(&result); answer && answer->has_value())
            mark_possibly_shared(*operation, **answer);
    }
}

// The common start of a presenter step: its deadline, its own signal and guard, the guard's first
// answer and the broker's one step-in-flight flag. Fails with the outcome that stopped it.
struct StepStart {
    // The signal stays with the awaiting side; the spawned task gets its own subscription to it,
    // so one signal reaches both.
    ops::CancelSignal signal;
    StepGuard guard;
};
std::expected<StepStart, WaitOutcome> start_step(const ExportRecord& record, const ExportOperation& operation,
                                                 std::chrono::seconds limit, OperationProbe probe) {
    const auto deadline = step_deadline(record, operation, limit);
    auto [signal, waiter] = ops::new_cancel_signal();
    StepGuard guard{std::move(waiter), record.clock, deadline, std::move(probe)};
    // Here -1 means undecided. Polling before taking the flag lets a step that is already
    // cancelled, late or out of date fail without ever holding it.
    if (int decided = guard.poll(); decided != -1) return std::unexpected(outcome_of_poll(decided));
    // After this succeeds the flag is set with no owner until spawn_step wraps it in a FlagGuard,
    // so a caller must not return between the two.
    if (!take_flag(step_in_flight(record))) return std::unexpected(WaitOutcome::busy);
    return StepStart{std::move(signal), std::move(guard)};
}

// Spawns the step task of one presenter call holding the step-in-flight flag.
template <class T>
void spawn_step(const Record& record, StepStart& start, std::function<platform::Task<T>()> factory,
                const std::shared_ptr<StepDelivery<T>>& delivery) {
    // The flag guard moves into the task, not the awaiting command, so a command that gives up
    // early does not free the flag while the presenter call is still running.
    StepGuard task_guard{start.signal.subscribe(), record->clock, start.guard.deadline, start.guard.probe};
    platform::Runtime::global().spawn(run_step_task<T>(
        std::move(task_guard), FlagGuard(record->flags, &BrokerFlags::first), std::move(factory), delivery));
}

// A share reservation names the operation's key; it is recorded once, from the first fitting answer.
void record_share_reservation_key(ExportOperation& operation, const Json& answer) {
    auto key = share_answer_key(answer);
    // The operation id must match the reserved one, while the generation is taken from the answer.
    // A key that is already set is never overwritten.
    if (!key || key->operation_id != operation.operation_id) return;
    if (auto guard = lock_broker(operation.key_mutex); guard && !operation.key) operation.key = *key;
}

}  // namespace

// For end notices, which run after their operation is closed and would be stopped at once by a
// real currency test.
OperationProbe always_current_probe() {
    return [] { return true; };
}

OperationProbe strong_probe(const Record& record, const Operation& operation) {
    return [record, operation] { return export_operation_is_current(*record, *operation); };
}

// Unlike strong_probe this does not keep the record alive; once the record is gone the operation
// counts as not current.
OperationProbe weak_probe(const Record& record, const Operation& operation) {
    return [weak = std::weak_ptr<ExportRecord>(record), operation] {
        auto record = weak.lock();
        return record && export_operation_is_current(*record, *operation);
    };
}

void spawn_operation_watchdog(const Record& record, const Operation& operation, ops::CancelWaiter waiter) {
    platform::Runtime::global().spawn(
        run_watchdog(record->clock, operation->deadline, std::move(waiter), record, operation));
}

// Lets the presenter commit a share cancel strictly before the notice deadline; at the deadline
// itself it is refused as expired.
std::expected<void, ExportFailure> share_cancel_commit(const Clock& clock,
                                                       Clock::time_point notice_deadline) {
    if (clock.now() < notice_deadline) return {};
    return std::unexpected(export_failure(ExportErrorKind::expired));
}

void spawn_operation_tasks(const Record& record, const Operation& operation) {
    auto key = export_operation_key(*operation);
    // Tested before the exchange below, so an operation without a key does not use up its single
    // notice. If a late reservation answer records the key, the next finish_export_operation can
    // still send it.
    if (!key) return;
    if (operation->end_notice_sent.exchange(true)) return;
    auto presenter = get_export_presenter(*record);
    if (!presenter) return;
    const auto notice_deadline = record->clock->now() + kEndNoticeLimit;
    auto [signal, waiter] = ops::new_cancel_signal();
    StepGuard guard{std::move(waiter), record->clock, notice_deadline, always_current_probe()};
    if (guard.poll() != -1) return;
    // A separate flag from the step's, because an operation is often ended while its step is still
    // in flight and the notice must not wait for that.
    if (!take_flag(end_notice_in_flight(*record))) return;

    ExportStepRequest request;
    request.kind = ExportStepRequest::Kind::cancel;
    request.key = *key;
    FlagGuard flag(record->flags, &BrokerFlags::second);
    auto& runtime = platform::Runtime::global();
    // Subscribes now because the signal is moved into the awaiting task further down.
    StepGuard task_guard{signal.subscribe(), record->clock, notice_deadline, always_current_probe()};
    if (operation->family == ExportFamily::export_) {
        using T = std::expected<ExportAnswer, ExportFailure>;
        auto delivery = std::make_shared<StepDelivery<T>>(nullptr);
        std::function<platform::Task<T>()> factory = [p = *presenter, request]() mutable {
            return p->export_step(std::move(request));
        };
        runtime.spawn(run_step_task<T>(std::move(task_guard), std::move(flag), std::move(factory), delivery));
        runtime.spawn(await_end_notice<T>(std::move(guard), std::move(signal), delivery, operation));
    } else {
        using T = std::expected<Json, ExportFailure>;
        // This handler covers a share answer that the awaiting task did not take, so its hint
        // still reaches the operation after the notice has timed out.
        auto delivery = std::make_shared<StepDelivery<T>>([operation](T answer) {
            if (answer) mark_possibly_shared(*operation, *answer);
        });
        // Checks only the time: the operation is already closed, so a currency test would refuse
        // the cancel.
        ShareCommit commit = [clock = record->clock, notice_deadline] {
            return share_cancel_commit(*clock, notice_deadline);
        };
        std::function<platform::Task<T>()> factory = [p = *presenter, request, commit]() mutable {
            return p->share_step(std::move(request), std::move(commit));
        };
        runtime.spawn(run_step_task<T>(std::move(task_guard), std::move(flag), std::move(factory), delivery));
        runtime.spawn(await_end_notice<T>(std::move(guard), std::move(signal), delivery, operation));
    }
}

// Asks the presenter whether it can work now and turns its answer into success or a failure. It
// never ends the operation, whatever the result, so that is left to the caller.
platform::Task<std::expected<void, ExportFailure>> capability_step(Record record, Operation operation,
                                                                   OperationProbe probe) {
    using T = std::expected<CapabilityAnswer, ExportFailure>;
    auto presenter = get_export_presenter(*record);
    if (!presenter) co_return std::unexpected(presenter.error());
    auto start = start_step(*record, *operation, kCapabilityStepLimit, std::move(probe));
    if (!start) co_return std::unexpected(wait_outcome_failure(start.error()));
    auto delivery = std::make_shared<StepDelivery<T>>(nullptr);
    spawn_step<T>(
        record, *start, [p = *presenter] { return p->capability_query(); }, delivery);
    auto result = co_await await_step<T>(std::move(start->guard), std::move(start->signal), delivery);
    if (auto* outcome = std::get_if<WaitOutcome>(&result))
        co_return std::unexpected(wait_outcome_failure(*outcome));
    auto& answer = std::get<T>(result);
    if (!answer) co_return std::unexpected(answer.error());
    // An unconfirmed answer is refused before its status is looked at, so status 3, the only one
    // that succeeds, counts only with confirmed at 1.
    if (answer->confirmed != 1) co_return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
    switch (answer->status) {
        case 0:
            co_return std::unexpected(export_failure(ExportErrorKind::unsupported));
        case 1:
        case 2:
            co_return std::unexpected(export_failure(ExportErrorKind::busy));
        case 3:
            co_return std::expected<void, ExportFailure>{};
        case 4:
            co_return std::unexpected(export_failure(ExportErrorKind::unavailable));
        default:
            co_return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
    }
}

platform::Task<std::expected<ExportAnswer, ExportFailure>> await_export_operation(Record record,
                                                                                  Operation operation,
                                                                                  ExportStepRequest request) {
    using T = std::expected<ExportAnswer, ExportFailure>;
    // The operation may have run out or been replaced since the caller found it; ending it here
    // also launches its notice.
    if (!export_operation_is_current(*record, *operation)) {
        finish_export_operation(record, operation, ExportPhase::expired);
        co_return std::unexpected(
            with_operation_may_have(*operation, export_failure(ExportErrorKind::expired)));
    }
    auto presenter = get_export_presenter(*record);
    // Failures up to the spawn leave the operation open, because the presenter has not been called
    // for this step.
    if (!presenter) co_return std::unexpected(presenter.error());
    auto start = start_step(*record, *operation, kOperationStepLimit, weak_probe(record, operation));
    if (!start)
        co_return std::unexpected(with_operation_may_have(*operation, wait_outcome_failure(start.error())));

    // Called for an answer that arrives after the command stopped waiting; a failed answer is
    // passed on as nullopt.
    auto delivery = std::make_shared<StepDelivery<T>>([record, operation](T answer) {
        settle_undelivered_export_answer(
            record, operation, answer ? std::optional<ExportAnswer>(std::move(*answer)) : std::nullopt);
    });
    spawn_step<T>(
        record, *start,
        [p = *presenter, request = std::move(request)]() mutable {
            return p->export_step(std::move(request));
        },
        delivery);
    // Armed from here until a usable answer is in hand, so a failure, or the coroutine being
    // destroyed while it waits, ends the operation as cancelled.
    std::optional<OperationEndGuard> end_guard(std::in_place, record, operation);
    auto result = co_await await_step<T>(std::move(start->guard), std::move(start->signal), delivery);
    if (auto* outcome = std::get_if<WaitOutcome>(&result)) {
        // Reset by hand because the co_return expression is evaluated before locals are destroyed;
        // this way the operation has ended before its flag is read.
        end_guard.reset();
        co_return std::unexpected(with_operation_may_have(*operation, wait_outcome_failure(*outcome)));
    }
    auto& answer = std::get<T>(result);
    if (!answer) {
        end_guard.reset();
        co_return std::unexpected(with_operation_may_have(*operation, answer.error()));
    }
    // An answer can arrive just as the operation ends or is replaced; it is then dropped and
    // reported as cancelled.
    if (!export_operation_is_current(*record, *operation)) {
        end_guard.reset();
        co_return std::unexpected(
            with_operation_may_have(*operation, export_failure(ExportErrorKind::cancelled)));
    }
    // Success leaves the operation open for its next step.
    end_guard->disarm();
    co_return std::move(answer);
}

platform::Task<std::expected<Json, ExportFailure>> await_share_operation(Record record, Operation operation,
                                                                         ExportStepRequest request,
                                                                         ShareCommit commit) {
    using T = std::expected<Json, ExportFailure>;
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return std::unexpected(finish_export_operation_for(record, operation, current.error()));
    auto presenter = get_export_presenter(*record);
    if (!presenter) co_return std::unexpected(presenter.error());
    auto start = start_step(*record, *operation, kOperationStepLimit, strong_probe(record, operation));
    if (!start)
        co_return std::unexpected(with_operation_may_have(*operation, wait_outcome_failure(start.error())));

    const bool reserve = request.kind == ExportStepRequest::Kind::reserve;
    // Order matters for a late reservation answer: the key is recorded first, so that
    // finish_export_operation finds it and can send the cancel notice for a reservation that no
    // command will use.
    auto delivery = std::make_shared<StepDelivery<T>>([record, operation, reserve](T answer) {
        if (answer) {
            if (reserve && operation->family == ExportFamily::share)
                record_share_reservation_key(*operation, *answer);
            mark_possibly_shared(*operation, *answer);
        }
        finish_export_operation(record, operation, ExportPhase::cancelled);
    });
    spawn_step<T>(
        record, *start,
        [p = *presenter, request = std::move(request), commit = std::move(commit)]() mutable {
            return p->share_step(std::move(request), std::move(commit));
        },
        delivery);
    std::optional<OperationEndGuard> end_guard(std::in_place, record, operation);
    auto result = co_await await_step<T>(std::move(start->guard), std::move(start->signal), delivery);
    if (auto* outcome = std::get_if<WaitOutcome>(&result)) {
        // Ends the operation by the kind of failure. Busy ends nothing there, so the guard reset
        // that follows closes the operation as cancelled; for other kinds the phase is already
        // final and the reset changes nothing.
        auto failure = finish_export_operation_for(record, operation, wait_outcome_failure(*outcome));
        end_guard.reset();
        co_return std::unexpected(with_operation_may_have(*operation, failure));
    }
    end_guard->disarm();
    auto& answer = std::get<T>(result);
    if (!answer) {
        // A busy answer ends the operation as failed only while the step flag is set. With the
        // flag clear, finish_export_operation_for leaves the operation open, so it can be tried
        // again.
        if (answer.error().kind == ExportErrorKind::busy &&
            step_in_flight(*record).load(std::memory_order_acquire))
            finish_export_operation(record, operation, ExportPhase::failed);
        co_return std::unexpected(finish_export_operation_for(record, operation, answer.error()));
    }
    // Key and hint are stored before the last currency check, so that if the operation has just
    // expired, ending it can name the key in its notice and its failure carries the updated flag.
    if (reserve) record_share_reservation_key(*operation, *answer);
    mark_possibly_shared(*operation, *answer);
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return std::unexpected(finish_export_operation_for(record, operation, current.error()));
    co_return std::move(answer);
}

}  // namespace quillora::core::native_export
