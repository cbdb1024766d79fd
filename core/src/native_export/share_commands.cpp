// The six share commands. Each reads the window, the broker and one `request` object, and answers
// a share record or the ShareError of the first failure: without ids until the operation is
// found, with its ids and may-have flag after.
#include <functional>

#include "core/src/native_export/command_frame.h"
#include "core/src/native_export/export_commands.h"
#include "core/src/native_export/export_tasks.h"
#include "core/src/native_export/share_wire.h"

namespace quillora::core::native_export {
namespace {

using Refusal = std::unexpected<ShareError>;

Refusal refuse(const ExportFailure& failure) {
    return std::unexpected(share_error_without_operation(failure));
}
Refusal refuse(ExportErrorKind kind) {
    return refuse(export_failure(kind));
}
// Used once the operation is known. Building the error does not end the operation; end_with is the
// variant that does both.
Refusal refuse_with(const ExportFailure& failure, const Operation& operation) {
    return std::unexpected(share_error_from_failure(failure, operation.get()));
}

// Builds the answer from the state recorded in the operation, not from what the presenter sent, so
// each command that answers a receipt reports the same source.
std::expected<Json, ExportFailure> share_receipt_answer(const Record& record, const Operation& operation) {
    auto receipt = share_status_receipt(record, operation);
    if (!receipt) return std::unexpected(receipt.error());
    return write_share_status_receipt(*receipt);
}

// Ends the operation by the failure's kind and gives the share error with the operation.
Refusal end_with(const Record& record, const Operation& operation, const ExportFailure& failure) {
    // The failure returned by finish_export_operation_for goes into the error, not the one passed
    // in, so the caller sees the failure as settled at the end of the operation.
    return refuse_with(finish_export_operation_for(record, operation, failure), operation);
}

// Accepts the presenter's reservation only if it echoes this operation's key, document and
// deadline, then builds the begin answer from the operation's own values. It changes no state
// itself; on failure share_begin ends the operation.
std::expected<Json, ExportFailure> check_reservation(const Record& record, const Operation& operation,
                                                     const Json& answer, const ExportDocument& document) {
    auto reservation = read_wire_reservation(answer);
    if (!reservation) return std::unexpected(reservation.error());
    auto key = export_operation_key(*operation);
    if (!key) return std::unexpected(key.error());
    // The deadline is compared as text with the same std::to_string form that share_begin sent. If
    // "1500" was sent, only "1500" passes; "01500" is an invalid response although the number is
    // equal.
    if (!(reservation->key == *key) || !(reservation->document == document) ||
        reservation->deadline != std::to_string(operation->deadline_ns))
        return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
    if (auto current = share_operation_is_current(*record, *operation); !current)
        return std::unexpected(current.error());
    // The time left is read once and used for both the test and the answer. Zero counts as expired
    // even though the operation passed the check just above, so a begin answer always carries a
    // positive remainingMs.
    const std::uint64_t remaining = operation_remaining_ms(*record, *operation);
    if (remaining == 0) return std::unexpected(export_failure(ExportErrorKind::expired));
    auto ids = export_operation_key(*operation);
    if (!ids) return std::unexpected(ids.error());
    Json out = Json::object();
    out["version"] = 1;
    out["family"] = "share";
    out["operationId"] = ops::format_uuid(ids->operation_id);
    out["generation"] = ops::format_uuid(ids->generation);
    out["document"] = write_export_document(document);
    out["remainingMs"] = remaining;
    return out;
}

// Reserves the operation, runs the capability step, then the presenter's reserve step. Failures up
// to the reservation are answered without ids; from then on each failure ends the operation before
// it is answered.
platform::Task<ShareResult> share_begin(Record record, std::string label, ShareRequest request) {
    if (auto ok = require_main_window_for_share(label); !ok) co_return std::unexpected(ok.error());
    // A begin request has no generation yet, so the version check gets none; the other commands
    // pass theirs.
    if (auto ok = check_share_version(*record, request.version, request.operation_id, std::nullopt); !ok)
        co_return std::unexpected(ok.error());
    if (auto ok = check_share_available(*record); !ok) co_return refuse(ok.error());
    auto id = parse_export_uuid(request.operation_id);
    if (!id) co_return refuse(id.error());
    auto reserved = reserve_export_operation(record, *id, request.document, ExportFamily::share);
    if (!reserved) co_return refuse(reserved.error());
    Operation operation = *reserved;
    // Armed across both awaits below and disarmed only when the outcome is settled. A task dropped
    // while suspended, or an exception, leaves it armed when the frame is destroyed.
    OperationEndGuard begin_guard(record, operation);

    // The inner coroutine turns each co_return into one result, so success and failure are settled
    // in a single place below. It captures by reference, which holds because the closure lives
    // until this full co_await expression ends.
    auto result = co_await [&]() -> platform::Task<std::expected<Json, ExportFailure>> {
        if (auto ok = co_await capability_step(record, operation, strong_probe(record, operation)); !ok)
            co_return std::unexpected(ok.error());
        // The operation can end or run out of time while the capability step is awaited, so it is
        // checked again before the presenter is asked to reserve.
        if (auto current = share_operation_is_current(*record, *operation); !current)
            co_return std::unexpected(current.error());
        // Unlike share_step, this step carries the ids, deadline and document as separate fields
        // instead of the operation's key. check_reservation later compares the key in the answer
        // with the key read from the operation.
        ExportStepRequest step;
        step.kind = ExportStepRequest::Kind::reserve;
        step.generation = ops::new_uuid_v4();
        step.operation_id = ops::format_uuid(*id);
        step.deadline = std::to_string(operation->deadline_ns);
        step.document = request.document;
        // The reserve step passes no commit; its answer is judged afterwards by check_reservation.
        auto answer = co_await await_share_operation(record, operation, std::move(step), nullptr);
        if (!answer) co_return std::unexpected(answer.error());
        co_return check_reservation(record, operation, *answer, request.document);
    }();
    if (result) {
        begin_guard.disarm();
        co_return ShareResult(std::move(*result));
    }
    // The end that follows from the failure's kind is requested first and the general failed phase
    // second. The guard is disarmed only after both, so no path leaves here with the operation
    // unhandled.
    const ExportFailure failure = finish_export_operation_for(record, operation, result.error());
    finish_export_operation(record, operation, ExportPhase::failed);
    begin_guard.disarm();
    co_return refuse_with(failure, operation);
}

// The checks before a share step acts on its operation: main window, version, availability
// (status skips it), lookup and the claim held until the answer is built.
struct FoundShare {
    Operation operation;
    // Lives as long as the FoundShare in the command's frame. The commands copy out only the
    // operation, so `found` must stay in place across their awaits; moving it away earlier would
    // give up the claim.
    ExportOperationClaim claim;
};

// The order decides what an error can tell: up to the lookup there is no operation to name, while
// a failed claim is refused with the operation found. None of these refusals ends the operation.
std::expected<FoundShare, ShareError> find_and_claim(const Record& record, const std::string& label,
                                                     const ShareRequest& request, bool check_available) {
    if (auto ok = require_main_window_for_share(label); !ok) return std::unexpected(ok.error());
    if (auto ok = check_share_version(*record, request.version, request.operation_id, request.generation);
        !ok)
        return std::unexpected(ok.error());
    // Status passes false here, so an operation that already exists can still be asked about when
    // sharing is not available.
    if (check_available) {
        if (auto ok = check_share_available(*record); !ok) return refuse(ok.error());
    }
    auto found =
        find_export_operation(*record, request.operation_id, request.generation, ExportFamily::share);
    if (!found) return refuse(found.error());
    auto claim = claim_export_operation(*found);
    if (!claim) return refuse_with(claim.error(), *found);
    return FoundShare{*found, std::move(*claim)};
}

// One presenter step on a found share operation: sends the step under the operation's key,
// `check` reads and judges the presenter's answer, the operation must still be current, `apply`
// (when given) records what the answer said, and the answer is the operation's receipt.
using CheckAnswer = std::function<std::expected<void, ExportFailure>(const Json&, const ExportOperationKey&)>;
using ApplyAnswer = std::function<std::expected<void, ExportFailure>()>;

platform::Task<std::expected<Json, ExportFailure>> share_step(Record record, Operation operation,
                                                              ExportStepRequest::Kind kind, std::string text,
                                                              ShareCommitRequest commit, CheckAnswer check,
                                                              ApplyAnswer apply) {
    // The key is read once, before the await, and serves both to address the step and to judge the
    // answer, so the reply is held against exactly what was sent.
    auto key = export_operation_key(*operation);
    if (!key) co_return std::unexpected(key.error());
    ExportStepRequest step;
    step.kind = kind;
    step.key = *key;
    step.text = std::move(text);
    auto answer = co_await await_share_operation(record, operation, std::move(step),
                                                 make_share_commit(std::move(commit)));
    if (!answer) co_return std::unexpected(answer.error());
    // The answer is judged before the operation is checked again. If the answer is bad and the
    // operation has also ended meanwhile, the caller gets the failure of the check.
    if (auto ok = check(*answer, *key); !ok) co_return std::unexpected(ok.error());
    // The claim does not keep out share_cancel, which takes none, and the deadline can pass during
    // the await. Without this check an ended operation could still have the answer applied.
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return std::unexpected(current.error());
    // Prepare and present pass an empty function here; status is the command that uses it, and it
    // may rely on `check` having succeeded.
    if (apply) {
        if (auto ok = apply(); !ok) co_return std::unexpected(ok.error());
    }
    co_return share_receipt_answer(record, operation);
}

// Sends the document content to the presenter for a reserved operation. Local refusals such as a
// wrong phase, bad content or a busy presenter leave the operation as it is; a lost currency or a
// failed presenter step ends it.
platform::Task<ShareResult> share_prepare(Record record, std::string label, ShareRequest request) {
    auto found = find_and_claim(record, label, request, true);
    if (!found) co_return std::unexpected(found.error());
    Operation operation = found->operation;
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return end_with(record, operation, current.error());
    {
        // The lock covers only the phase test and is gone before the content is validated or
        // anything is awaited.
        auto guard = lock_broker(operation->state_mutex);
        if (!guard) co_return refuse(export_failure(ExportErrorKind::invalidResponse, true));
        // Only a reserved operation can be prepared. A second prepare that finds the phase already
        // at prepared gets busy, and the operation goes on unharmed.
        if (operation->state.phase != ExportPhase::reserved) {
            // Unlocks first, so that the error is not built from this operation while its own
            // state mutex is held.
            guard.reset();
            co_return refuse_with(export_failure(ExportErrorKind::busy), operation);
        }
    }
    // The content is validated against the document kind fixed at begin, not against anything in
    // this request.
    auto descriptor = validate_export_document(request.content_base64, operation->document.kind);
    if (!descriptor) co_return refuse_with(descriptor.error(), operation);
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return end_with(record, operation, current.error());
    // This only reads the flag and does not take it. Refusing here keeps the operation alive,
    // whereas a failure coming back from share_step would end it. The flag belongs to the record,
    // so it is not limited to this operation.
    if (step_in_flight(*record).load(std::memory_order_acquire))
        co_return refuse_with(export_failure(ExportErrorKind::busy), operation);

    // The descriptor is moved into the commit and must not be used after this.
    ShareCommitRequest commit{ShareCommitRequest::Kind::prepare,
                              record,
                              operation,
                              std::make_shared<std::atomic<bool>>(false),
                              std::move(*descriptor),
                              {}};
    CheckAnswer check = [](const Json& answer,
                           const ExportOperationKey& key) -> std::expected<void, ExportFailure> {
        auto preparation = read_wire_preparation(answer, key);
        if (!preparation) return std::unexpected(preparation.error());
        // A preparation must report the preparing phase and that nothing may have been shared yet.
        // An answer with the right phase but may_have_shared set is refused, and the operation
        // then ends.
        if (preparation->phase != SharePhase::preparing || preparation->may_have_shared)
            return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
        return {};
    };
    auto result =
        co_await share_step(record, operation, ExportStepRequest::Kind::prepare,
                            std::move(request.content_base64), std::move(commit), std::move(check), {});
    if (!result) co_return end_with(record, operation, result.error());
    co_return ShareResult(std::move(*result));
}

// Answers an ended operation from its recorded state without a presenter step; for a current one
// it asks the presenter, records the report and answers the updated receipt.
platform::Task<ShareResult> share_status(Record record, std::string label, ShareRequest request) {
    auto found = find_and_claim(record, label, request, false);
    if (!found) co_return std::unexpected(found.error());
    Operation operation = found->operation;
    if (!export_operation_is_current(*record, *operation)) {
        // An operation that is no longer current but still open is closed as expired here. One
        // already closed, for example by a cancel, skips this and keeps the phase it ended with.
        if (operation->open.load(std::memory_order_acquire))
            finish_export_operation(record, operation, ExportPhase::expired);
        auto receipt = share_receipt_answer(record, operation);
        if (!receipt) co_return refuse_with(receipt.error(), operation);
        co_return ShareResult(std::move(*receipt));
    }
    ShareCommitRequest commit{ShareCommitRequest::Kind::check,
                              record,
                              operation,
                              std::make_shared<std::atomic<bool>>(false),
                              {},
                              {}};
    // The slot that hands the parsed status from `check` to `apply`. Both functions hold the same
    // shared pointer, so they see one value even when the std::function objects are copied or
    // moved.
    auto status = std::make_shared<std::optional<WireStatus>>();
    CheckAnswer check = [status](const Json& answer,
                                 const ExportOperationKey& key) -> std::expected<void, ExportFailure> {
        auto read = read_wire_status(answer, key);
        if (!read) return std::unexpected(read.error());
        *status = std::move(*read);
        return {};
    };
    ApplyAnswer apply = [status, record, operation]() -> std::expected<void, ExportFailure> {
        // The first dereference is the shared pointer, the second the optional. The optional is
        // filled because share_step calls `apply` only after `check` has succeeded.
        const auto& reported = **status;
        StatusReport report;
        report.version = 1;
        // The ticket is parsed and written again in the form of format_uuid, the same form
        // share_present gives the caller's ticket before it compares the two as text. One that
        // does not parse is the presenter's fault, hence invalidResponse.
        if (reported.ticket) {
            auto ticket = parse_export_uuid(*reported.ticket);
            if (!ticket) return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
            report.ticket = ops::format_uuid(*ticket);
        }
        report.metadata = reported.metadata;
        report.document = reported.document;
        report.may_have = reported.may_have_shared;
        report.phase = export_phase_of_share_phase(reported.phase);
        return apply_share_status_report(record, operation, report);
    };
    auto result = co_await share_step(record, operation, ExportStepRequest::Kind::status, {},
                                      std::move(commit), std::move(check), std::move(apply));
    // A failed status step is not harmless to the operation: it ends it, as a failed prepare or
    // present does.
    if (!result) co_return end_with(record, operation, result.error());
    co_return ShareResult(std::move(*result));
}

// Presents a prepared share once, under the ticket the operation holds. A wrong ticket or phase is
// refused without ending the operation, so the right request can still follow.
platform::Task<ShareResult> share_present(Record record, std::string label, ShareRequest request) {
    auto found = find_and_claim(record, label, request, true);
    if (!found) co_return std::unexpected(found.error());
    Operation operation = found->operation;
    auto ticket = parse_export_uuid(request.ticket);
    if (!ticket) co_return refuse_with(ticket.error(), operation);
    const std::string canonical_ticket = ops::format_uuid(*ticket);
    if (auto current = share_operation_is_current(*record, *operation); !current)
        co_return end_with(record, operation, current.error());
    if (step_in_flight(*record).load(std::memory_order_acquire))
        co_return refuse_with(export_failure(ExportErrorKind::busy), operation);
    {
        auto guard = lock_broker(operation->state_mutex);
        if (!guard) co_return refuse(ExportErrorKind::invalidResponse);
        const auto& state = operation->state;
        // The order matters: the ticket is dereferenced only after the test that it exists. A
        // repeated present with the correct ticket still fails once `presented` is set, and gets
        // invalidRequest.
        if (state.phase != ExportPhase::prepared || state.presented || !state.ticket ||
            *state.ticket != canonical_ticket) {
            // `state` refers to data guarded by this lock and must not be read after the reset.
            guard.reset();
            co_return refuse_with(export_failure(ExportErrorKind::invalidRequest), operation);
        }
    }
    ShareCommitRequest commit{ShareCommitRequest::Kind::present,          record, operation,
                              std::make_shared<std::atomic<bool>>(false), {},     canonical_ticket};
    CheckAnswer check = [](const Json& answer,
                           const ExportOperationKey& key) -> std::expected<void, ExportFailure> {
        auto presentation = read_wire_presentation(answer, key);
        if (!presentation) return std::unexpected(presentation.error());
        // Both flags must be set. An answer that accepts the presentation but denies that anything
        // may have been shared contradicts itself and is refused as invalid.
        if (!presentation->accepted || !presentation->may_have_shared)
            return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
        return {};
    };
    auto result = co_await share_step(record, operation, ExportStepRequest::Kind::present, canonical_ticket,
                                      std::move(commit), std::move(check), {});
    if (!result) co_return end_with(record, operation, result.error());
    co_return ShareResult(std::move(*result));
}

// Ends the operation without a claim, an availability check or a presenter step of its own, so it
// works while another command holds the claim. That command finds the operation no longer current
// at its next check.
ShareResult share_cancel(const Record& record, const std::string& label, const ShareRequest& request) {
    if (auto ok = require_main_window_for_share(label); !ok) return std::unexpected(ok.error());
    if (auto ok = check_share_version(*record, request.version, request.operation_id, request.generation);
        !ok)
        return std::unexpected(ok.error());
    // The ids are parsed before the lookup because the not-found receipt needs them. A malformed
    // id is therefore an error, while a well-formed but unknown one gets a normal receipt.
    auto id = parse_export_uuid(request.operation_id);
    if (!id) return refuse(id.error());
    auto gen = parse_export_uuid(request.generation);
    if (!gen) return refuse(gen.error());
    auto found =
        find_export_operation(*record, request.operation_id, request.generation, ExportFamily::share);
    // A lookup that fails is answered as a success with a not-found receipt, so cancelling an
    // operation that is already gone does not fail.
    if (!found) return write_share_status_receipt(not_found_receipt(*id, *gen));
    finish_export_operation(record, *found, ExportPhase::cancelled);
    auto receipt = share_receipt_answer(record, *found);
    if (!receipt) return refuse_with(receipt.error(), *found);
    return std::move(*receipt);
}

using ShareBody = platform::Task<ShareResult> (*)(Record, std::string, ShareRequest);

// Reads the window, the broker and the request of `form`, then runs `body` and answers.
platform::Task<void> run_share_command(shell::Invoke call, ShareRequestForm form, ShareBody body) {
    // A frame or request that cannot be read rejects the call directly and `body` never runs.
    // Whatever `body` returns, record or ShareError, goes through answer_share.
    auto frame = read_call_frame(call.message);
    if (!frame) co_return call.resolver.reject(frame.error());
    auto request = read_share_request(call.message, form);
    if (!request) co_return call.resolver.reject(request.error());
    answer_share(call.resolver, co_await body(frame->record, frame->window->label(), std::move(*request)));
}

// Wraps the synchronous cancel in a coroutine so that it fits ShareBody. The parameters are taken
// by value, so the references handed to share_cancel point into this frame.
platform::Task<ShareResult> share_cancel_task(Record record, std::string label, ShareRequest request) {
    co_return share_cancel(record, label, request);
}

}  // namespace

// Needs no `request` object and no operation, so it does not go through run_share_command; only
// the window is checked.
platform::Task<void> native_share_capabilities(shell::Invoke call) {
    auto frame = read_call_frame(call.message);
    if (!frame) co_return call.resolver.reject(frame.error());
    if (auto ok = require_main_window_for_share(frame->window->label()); !ok)
        co_return answer_share(call.resolver, std::unexpected(ok.error()));
    answer_share(call.resolver, share_capabilities());
}

// Not a coroutine itself: it moves the call into the task of run_share_command and returns that
// task. The form chosen here must match the request fields the body reads.
platform::Task<void> native_share_begin(shell::Invoke call) {
    return run_share_command(std::move(call), ShareRequestForm::begin, share_begin);
}
platform::Task<void> native_share_prepare(shell::Invoke call) {
    return run_share_command(std::move(call), ShareRequestForm::prepare, share_prepare);
}
platform::Task<void> native_share_status(shell::Invoke call) {
    return run_share_command(std::move(call), ShareRequestForm::key, share_status);
}
platform::Task<void> native_share_present(shell::Invoke call) {
    return run_share_command(std::move(call), ShareRequestForm::present, share_present);
}
// Uses the same key form as status, since both need only the version, operation id and generation.
platform::Task<void> native_share_cancel(shell::Invoke call) {
    return run_share_command(std::move(call), ShareRequestForm::key, share_cancel_task);
}

}  // namespace quillora::core::native_export
