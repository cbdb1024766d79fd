// The six export commands. Each reads its arguments in its fixed order (window, broker, then the
// named arguments), runs its checks in order and answers one StatusReceipt-like record or the
// ExportError of the first failure.
#include "core/src/native_export/export_commands.h"

#include <charconv>

#include "core/src/native_export/command_frame.h"
#include "core/src/native_export/export_tasks.h"
#include "shell/readers.h"

namespace quillora::core::native_export {
namespace {

using Failure = std::unexpected<ExportFailure>;

// For refusals where the operation's may_have flag is not consulted. Inside the result lambdas of
// prepare, status and present this is enough, because their shared failure exit passes the error
// through with_operation_may_have before it reaches the page.
Failure fail(ExportErrorKind kind, bool may_have = false) {
    return std::unexpected(export_failure(kind, may_have));
}
// For refusals once the operation is known: the error also goes through with_operation_may_have,
// so it can reflect what this operation may already have done.
Failure fail_with(ExportOperation& operation, ExportErrorKind kind) {
    return std::unexpected(with_operation_may_have(operation, export_failure(kind)));
}

// The common success ending of prepare, status, present and cancel. The receipt is built from the
// operation after the step has been applied, not from the presenter's answer, and building it can
// itself fail.
ExportResult receipt_answer(ExportRecord& record, ExportOperation& operation) {
    auto receipt = export_status_receipt(record, operation);
    if (!receipt) return std::unexpected(receipt.error());
    return write_status_receipt(*receipt);
}

// 1 to 19 digits, no leading zero, below 2^63.
std::optional<std::uint64_t> parse_csv_deadline(std::string_view text) {
    // The length limit keeps the conversion below from overflowing: the largest 19-digit number,
    // 9999999999999999999, still fits 64 unsigned bits. The final comparison then does the real
    // limiting, so 9223372036854775807 passes and 9223372036854775808 is refused. A lone "0" is
    // refused too, as it starts with a zero.
    if (text.empty() || text.size() > 19 || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value >= (std::uint64_t{1} << 63))
        return std::nullopt;
    return value;
}

// Whether the confirmation names this operation and may be recorded as its key.
ExportResult check_confirmation(const Record& record, const Operation& operation, const ExportAnswer& answer,
                                const ExportDocument& document) {
    const auto* confirmation = std::get_if<ReservationConfirmation>(&answer);
    const bool csv_only = record->format_support == FormatSupport::csv_only;
    // The form of the confirmation has to match the platform setting in both directions: a
    // csv_only platform must use the CSV form, and any other platform must not.
    if (confirmation == nullptr || confirmation->csv_form != csv_only)
        return fail(ExportErrorKind::invalidResponse);
    std::string deadline = confirmation->deadline;
    // A malformed CSV deadline is only noted here and refused further down, after the key has been
    // stored. Returning at once would leave the operation without the key that the confirmation
    // supplied.
    bool deadline_refused = false;
    if (confirmation->csv_form) {
        if (auto value = parse_csv_deadline(deadline)) {
            deadline = std::to_string(*value);
        } else {
            deadline_refused = true;
        }
    }
    auto key = parse_answer_key(confirmation->operation_id, confirmation->generation);
    if (!key) return std::unexpected(key.error());
    // The operation id must be the one that was reserved. The generation is taken from the
    // confirmation, stored in the key and returned to the page, which has to name it in later
    // commands.
    if (key->operation_id != operation->operation_id) return fail(ExportErrorKind::invalidResponse);
    {
        auto guard = lock_broker(operation->key_mutex);
        if (!guard) return fail(ExportErrorKind::invalidRequest);
        // Stored before the remaining checks, so an operation refused below still has its key.
        // Every presenter step other than reserve carries this key.
        operation->key = *key;
    }
    // The CSV form has no meaningful kind of its own: its kind field keeps the default pdf unless
    // set, so it must not be compared with the requested document.
    const DocumentKind kind = confirmation->csv_form ? DocumentKind::csv : confirmation->kind;
    if (confirmation->version != 2 || kind != document.kind || confirmation->title != document.title ||
        deadline_refused)
        return fail(ExportErrorKind::invalidResponse);
    // The deadline is compared as decimal text, so the presenter has to echo exactly the digits
    // sent in the reserve request. With a deadline_ns of 5000, "5000" matches while "05000" does
    // not.
    if (deadline != std::to_string(operation->deadline_ns)) return fail(ExportErrorKind::invalidResponse);
    // The presenter's answer took time to arrive, so the operation may have ended or lost its
    // place meanwhile. The time left is read last, and a confirmation that arrives with 0 ms left
    // is answered as expired instead of giving the page an unusable operation.
    if (!export_operation_is_current(*record, *operation)) return fail(ExportErrorKind::invalidResponse);
    const std::uint64_t remaining = operation_remaining_ms(*record, *operation);
    if (remaining == 0) return fail(ExportErrorKind::expired);
    Json out = Json::object();
    out["version"] = 2;
    out["operationId"] = ops::format_uuid(key->operation_id);
    out["generation"] = ops::format_uuid(key->generation);
    out["document"] = write_export_document(document);
    out["remainingMs"] = remaining;
    return out;
}

// Goes from cheap refusals to reserving the registry slot, then to the capability query and the
// presenter's reserve step. The label is a view, so the caller has to keep the window alive until
// this task finishes; native_export_begin does so by awaiting it while holding the frame.
platform::Task<ExportResult> export_begin(Record record, std::string_view label, std::uint8_t version,
                                          std::string operation_id, ExportDocument document) {
    if (auto ok = require_main_window_for_export(label); !ok) co_return std::unexpected(ok.error());
    if (version != 2) co_return fail(ExportErrorKind::invalidRequest);
    const auto support = record->format_support;
    // Refused before anything is reserved, so a PDF request on a csv_only platform does not occupy
    // the single slot shared with the share commands.
    if (support == FormatSupport::none ||
        (support == FormatSupport::csv_only && document.kind == DocumentKind::pdf))
        co_return fail(ExportErrorKind::unsupported);
    if (auto ok = check_export_available(*record); !ok) co_return std::unexpected(ok.error());
    auto id = parse_export_uuid(operation_id);
    if (!id) co_return std::unexpected(id.error());
    auto reserved = reserve_export_operation(record, *id, document, ExportFamily::export_);
    if (!reserved) co_return std::unexpected(reserved.error());
    Operation operation = *reserved;
    // From here until disarm, each early co_return leaves the ending of the operation to this
    // guard. Without it, a failed availability check or capability query would leave the
    // reservation behind in the slot.
    OperationEndGuard begin_guard(record, operation);

    // Asked a second time because the first answer was obtained before the slot was taken. A
    // refusal here goes out through begin_guard.
    if (auto ok = check_export_available(*record); !ok) co_return std::unexpected(ok.error());
    if (auto ok = co_await capability_step(record, operation, weak_probe(record, operation)); !ok)
        co_return std::unexpected(ok.error());
    // The capability query suspends this coroutine, so the deadline may have passed or the
    // operation may have been ended before it resumes. Checking again keeps a dead operation from
    // being sent to the presenter.
    if (!export_operation_is_current(*record, *operation)) co_return fail(ExportErrorKind::expired);

    ExportStepRequest request;
    request.kind = ExportStepRequest::Kind::reserve;
    request.generation = ops::new_uuid_v4();
    request.operation_id = ops::format_uuid(*id);
    request.deadline = std::to_string(operation->deadline_ns);
    request.document = document;
    auto answer = co_await await_export_operation(record, operation, std::move(request));
    ExportResult result = answer ? check_confirmation(record, operation, *answer, document)
                                 : ExportResult(std::unexpected(answer.error()));
    // A failed reserve step or a refused confirmation is ended explicitly as failed, and only then
    // is the guard disarmed. On success the operation stays open after this command returns, so
    // that prepare, status, present and cancel can find it.
    if (!result) finish_export_operation(record, operation, ExportPhase::failed);
    begin_guard.disarm();
    co_return result;
}

// The checks before an export step acts on its operation: main window, version, availability
// (status skips it), lookup and the claim held until the answer is built.
struct ClaimedOperation {
    // Members are destroyed in reverse order, so the claim goes before the reference to the
    // operation. Keep this order if members are added.
    Operation operation;
    ExportOperationClaim claim;
};
// The order decides which error the page sees: a wrong window is reported before a wrong version,
// and both before an unknown operation. Callers keep the returned value in a local variable for
// their whole run, which is what holds the claim across their co_await.
std::expected<ClaimedOperation, ExportFailure> claim_named_operation(
    ExportRecord& record, std::string_view label, std::uint8_t version, std::string_view operation_id,
    std::string_view generation, bool check_available) {
    if (auto ok = require_main_window_for_export(label); !ok) return std::unexpected(ok.error());
    if (auto ok = check_export_version(record, version, operation_id, generation); !ok)
        return std::unexpected(ok.error());
    if (check_available) {
        if (auto ok = check_export_available(record); !ok) return std::unexpected(ok.error());
    }
    auto found = find_export_operation(record, operation_id, generation, ExportFamily::export_);
    if (!found) return std::unexpected(found.error());
    auto claim = claim_export_operation(*found);
    // A second prepare, status or present on the same operation gets busy while the first still
    // holds the claim. Cancel does not come through here and is not held up by it.
    if (!claim) return fail_with(**found, ExportErrorKind::busy);
    return ClaimedOperation{*found, std::move(*claim)};
}

platform::Task<ExportResult> export_prepare(Record record, std::string_view label, std::uint8_t version,
                                            std::string operation_id, std::string generation,
                                            std::string content) {
    auto claimed = claim_named_operation(*record, label, version, operation_id, generation, true);
    if (!claimed) co_return std::unexpected(claimed.error());
    Operation operation = claimed->operation;
    // The operation is ended before the error is built, so the expiry is already recorded when the
    // page hears of it. Used both before and after the document is validated.
    auto not_current = [&] {
        finish_export_operation(record, operation, ExportPhase::expired);
        return fail_with(*operation, ExportErrorKind::expired);
    };
    if (!export_operation_is_current(*record, *operation)) co_return not_current();
    {
        auto guard = lock_broker(operation->state_mutex);
        if (!guard) co_return fail(ExportErrorKind::invalidRequest);
        // Content is accepted once per operation: after the phase has left reserved, another
        // prepare is refused without changing the operation. The guard is released before
        // fail_with is given the operation; export_present, still holding its guard, reads
        // may_have directly from the state instead.
        if (operation->state.phase != ExportPhase::reserved) {
            guard.reset();
            co_return fail_with(*operation, ExportErrorKind::invalidRequest);
        }
    }
    // Runs without the state lock, as the content may be large. A rejected document leaves the
    // phase at reserved, so the page can call prepare again with other content until the deadline.
    // The operation is checked again afterwards because validation uses up some of its time.
    auto descriptor = validate_export_document(content, operation->document.kind);
    if (!descriptor) co_return std::unexpected(descriptor.error());
    if (!export_operation_is_current(*record, *operation)) co_return not_current();
    // Tested before the phase moves on, so a busy answer leaves the operation reserved and the
    // same call can be repeated later.
    if (step_in_flight(*record).load(std::memory_order_acquire)) co_return fail(ExportErrorKind::busy);
    {
        // The descriptor and the phase change under one lock, so a reader holding it cannot see
        // preparing without a descriptor. Both are set before the presenter is asked, since its
        // acknowledgement is for the preparing phase.
        auto guard = lock_broker(operation->state_mutex);
        if (!guard) co_return fail(ExportErrorKind::invalidRequest);
        operation->state.descriptor = std::move(*descriptor);
        operation->state.phase = ExportPhase::preparing;
    }
    auto key = export_operation_key(*operation);
    if (!key) co_return std::unexpected(key.error());

    ExportStepRequest request;
    request.kind = ExportStepRequest::Kind::prepare;
    request.key = *key;
    request.text = std::move(content);
    auto answer = co_await await_export_operation(record, operation, std::move(request));
    // The lambda gathers each way the answer can be refused into one result, so that the block
    // after it is the single place where a failed step ends the operation.
    ExportResult result = [&]() -> ExportResult {
        if (!answer) return std::unexpected(answer.error());
        const auto* ack = std::get_if<PreparationAck>(&*answer);
        if (ack == nullptr || ack->version != 2) return fail(ExportErrorKind::invalidResponse);
        auto reported = parse_answer_key(ack->operation_id, ack->generation);
        // The acknowledgement must repeat the key that was sent and report preparing. Even
        // prepared is refused here: this step confirms that the content was taken, not that the
        // document is ready.
        if (!reported || !(*reported == *key) || ack->phase != ExportPhase::preparing)
            return fail(ExportErrorKind::invalidResponse);
        return receipt_answer(*record, *operation);
    }();
    if (!result) {
        finish_export_operation(record, operation, ExportPhase::failed);
        co_return std::unexpected(with_operation_may_have(*operation, result.error()));
    }
    co_return result;
}

// A csv_only platform's report turned into a status report.
std::expected<StatusReport, ExportFailure> convert_csv_report(ExportRecord& record,
                                                              ExportOperation& operation,
                                                              const CsvReport& csv) {
    if (csv.version != 2) return fail(ExportErrorKind::invalidResponse);
    auto reported = parse_answer_key(csv.operation_id, csv.generation);
    auto key = export_operation_key(operation);
    // A report for another generation is refused, and so is one that arrives after the operation
    // stopped being current. Either leads export_status to end the operation as failed.
    if (!reported || !key || !(*reported == *key) || !export_operation_is_current(record, operation))
        return fail(ExportErrorKind::invalidResponse);
    {
        auto guard = lock_broker(operation.state_mutex);
        if (!guard) return fail(ExportErrorKind::invalidRequest);
        if (!is_open_phase(operation.state.phase)) return fail(ExportErrorKind::invalidResponse);
        // The flag can only go from false to true. It is merged before the remaining checks, so a
        // report that is refused below still leaves its warning in the operation's state, and the
        // error sent to the page can carry it.
        operation.state.may_have = operation.state.may_have || csv.may_have;
    }
    // On this path a claim of systemReportedExported is not accepted, and a cancelled report that
    // also carries a file contradicts itself. Both are treated as invalid answers.
    if (csv.phase == ExportPhase::systemReportedExported) return fail(ExportErrorKind::invalidResponse);
    if (csv.phase == ExportPhase::systemReportedCancelled && csv.file)
        return fail(ExportErrorKind::invalidResponse);
    if (csv.file && csv.file->media_type != "text/csv") return fail(ExportErrorKind::invalidResponse);
    StatusReport report;
    report.version = 2;
    report.operation_id = csv.operation_id;
    report.generation = csv.generation;
    report.ticket = csv.ticket;
    if (csv.file)
        report.metadata =
            ExportMetadata{DocumentKind::csv, csv.file->name, csv.file->byte_length, csv.file->sha256, 0};
    if (csv.csv_title) {
        // Titles 0, 1 and 2 are accepted, so 3 is refused. A report without a title is allowed and
        // leaves the document empty.
        if (*csv.csv_title > 2) return fail(ExportErrorKind::invalidResponse);
        report.document = ExportDocument{DocumentKind::csv, *csv.csv_title};
    }
    report.may_have = csv.may_have;
    report.phase = csv.phase;
    return report;
}

platform::Task<ExportResult> export_status(Record record, std::string_view label, std::uint8_t version,
                                           std::string operation_id, std::string generation) {
    // Availability is not required here, so the page can still read how an operation stands when
    // the export service cannot be used.
    auto claimed = claim_named_operation(*record, label, version, operation_id, generation, false);
    if (!claimed) co_return std::unexpected(claimed.error());
    Operation operation = claimed->operation;
    // An operation that is no longer current is answered with a receipt, not an error. It is ended
    // as expired only if still open, so one that was cancelled or failed earlier keeps its own
    // final phase.
    if (!export_operation_is_current(*record, *operation)) {
        if (operation->open.load(std::memory_order_acquire))
            finish_export_operation(record, operation, ExportPhase::expired);
        co_return receipt_answer(*record, *operation);
    }
    // With export disabled the presenter is not asked, and the receipt shows what is already
    // recorded.
    if (!record->export_enabled) co_return receipt_answer(*record, *operation);
    auto key = export_operation_key(*operation);
    if (!key) co_return std::unexpected(key.error());

    ExportStepRequest request;
    request.kind = ExportStepRequest::Kind::status;
    request.key = *key;
    auto answer = co_await await_export_operation(record, operation, std::move(request));
    ExportResult result = [&]() -> ExportResult {
        if (!answer) return std::unexpected(answer.error());
        // The platform setting decides which report type is accepted. A StatusReport on a csv_only
        // platform is refused even if its contents are correct, and with no supported format both
        // types are.
        const auto support = record->format_support;
        std::expected<void, ExportFailure> applied;
        if (const auto* report = std::get_if<StatusReport>(&*answer);
            report && support == FormatSupport::pdf_and_csv) {
            applied = apply_export_status_report(record, operation, *report);
        } else if (const auto* csv = std::get_if<CsvReport>(&*answer);
                   csv && support == FormatSupport::csv_only) {
            auto converted = convert_csv_report(*record, *operation, *csv);
            if (!converted) return std::unexpected(converted.error());
            applied = apply_export_status_report(record, operation, *converted);
        } else {
            return fail(ExportErrorKind::invalidResponse);
        }
        if (!applied) return std::unexpected(applied.error());
        return receipt_answer(*record, *operation);
    }();
    if (!result) {
        // Busy says nothing about the operation itself, so it stays open and the page can ask
        // again. Any other failure ends it as failed.
        if (result.error().kind != ExportErrorKind::busy)
            finish_export_operation(record, operation, ExportPhase::failed);
        co_return std::unexpected(with_operation_may_have(*operation, result.error()));
    }
    co_return result;
}

platform::Task<ExportResult> export_present(Record record, std::string_view label, std::uint8_t version,
                                            std::string operation_id, std::string generation,
                                            std::string ticket) {
    auto claimed = claim_named_operation(*record, label, version, operation_id, generation, true);
    if (!claimed) co_return std::unexpected(claimed.error());
    Operation operation = claimed->operation;
    auto parsed_ticket = parse_export_uuid(ticket);
    if (!parsed_ticket) co_return fail_with(*operation, ExportErrorKind::invalidRequest);
    // The page's ticket is brought to canonical form, so the comparison with the stored ticket and
    // the text sent to the presenter use the same spelling.
    const std::string canonical_ticket = ops::format_uuid(*parsed_ticket);
    if (!export_operation_is_current(*record, *operation)) {
        finish_export_operation(record, operation, ExportPhase::expired);
        co_return fail_with(*operation, ExportErrorKind::expired);
    }
    // Comes before the state changes below: a busy answer here does not use up the ticket, so the
    // page can present again with it.
    if (step_in_flight(*record).load(std::memory_order_acquire))
        co_return fail_with(*operation, ExportErrorKind::busy);
    {
        auto guard = lock_broker(operation->state_mutex);
        if (!guard) co_return fail(ExportErrorKind::invalidRequest);
        auto& state = operation->state;
        // Presenting needs a prepared operation, a ticket that is still there and an exact match.
        // A repeated call with the same ticket finds the phase at presenting and the ticket gone,
        // and gets invalidRequest with may_have set.
        if (state.phase != ExportPhase::prepared || state.presented || !state.ticket ||
            *state.ticket != canonical_ticket)
            co_return fail(ExportErrorKind::invalidRequest, state.may_have);
        // These changes are made under one lock and before the presenter is called. Once the
        // request is out the document may reach the system even if no answer returns, so may_have
        // has to be true beforehand, and clearing the ticket keeps it from being used twice.
        state.presented = true;
        state.may_have = true;
        state.ticket.reset();
        state.phase = ExportPhase::presenting;
    }
    auto key = export_operation_key(*operation);
    if (!key) co_return std::unexpected(key.error());

    ExportStepRequest request;
    request.kind = ExportStepRequest::Kind::present;
    request.key = *key;
    request.text = canonical_ticket;
    auto answer = co_await await_export_operation(record, operation, std::move(request));
    ExportResult result = [&]() -> ExportResult {
        if (!answer) return std::unexpected(answer.error());
        const auto* presented = std::get_if<PresentAnswer>(&*answer);
        if (presented == nullptr || presented->version != 2) return fail(ExportErrorKind::invalidResponse);
        auto reported = parse_answer_key(presented->operation_id, presented->generation);
        if (!reported) return fail(ExportErrorKind::invalidResponse);
        auto current_key = export_operation_key(*operation);
        if (!current_key) return std::unexpected(current_key.error());
        if (!(*reported == *current_key) || !presented->accepted)
            return fail(ExportErrorKind::invalidResponse);
        return receipt_answer(*record, *operation);
    }();
    if (!result) {
        // Ends as unknown, where prepare uses failed: after a lost or invalid answer it cannot be
        // told whether the document was handed over, so the outcome must not be reported as a
        // plain failure.
        finish_export_operation(record, operation, ExportPhase::unknown);
        co_return std::unexpected(with_operation_may_have(*operation, result.error()));
    }
    co_return result;
}

// Takes no claim and waits for no presenter, so it can end an operation while another command is
// suspended on it. That command finds out when it resumes and checks the operation again.
ExportResult export_cancel(const Record& record, std::string_view label, std::uint8_t version,
                           const std::string& operation_id, const std::string& generation) {
    if (auto ok = require_main_window_for_export(label); !ok) return std::unexpected(ok.error());
    if (auto ok = check_export_version(*record, version, operation_id, generation); !ok)
        return std::unexpected(ok.error());
    // Parsed before the lookup so that malformed text gives an error, while well-formed ids that
    // match nothing give a not-found receipt. Cancelling an operation that is already gone is
    // therefore a normal answer for the page.
    auto id = parse_export_uuid(operation_id);
    if (!id) return std::unexpected(id.error());
    auto gen = parse_export_uuid(generation);
    if (!gen) return std::unexpected(gen.error());
    auto found = find_export_operation(*record, operation_id, generation, ExportFamily::export_);
    if (!found) return write_status_receipt(not_found_receipt(*id, *gen));
    finish_export_operation(record, *found, ExportPhase::cancelled);
    return receipt_answer(*record, **found);
}

// Reads the frame, the version and the named texts in order; the first failure is the answer.
template <std::size_t N>
struct ExportArgs {
    // The frame's shared pointers keep the window and the record alive for as long as the handler
    // holds these arguments.
    CallFrame frame;
    std::uint8_t version = 0;
    std::array<std::string, N> texts;
};

// The texts come back in the order of the keys, and handlers pick them by index, so a changed key
// list needs the same change in the handler. Errors here are the shell's own values and go to
// reject, not through answer_export.
template <std::size_t N>
std::expected<ExportArgs<N>, Json> read_export_args(const shell::InvokeMessage& message,
                                                    const std::array<std::string_view, N>& keys) {
    auto frame = read_call_frame(message);
    if (!frame) return std::unexpected(frame.error());
    auto version = read_version_arg(message);
    if (!version) return std::unexpected(version.error());
    ExportArgs<N> out{std::move(*frame), *version, {}};
    for (std::size_t i = 0; i < N; ++i) {
        auto text = shell::read_text(message, keys[i]);
        if (!text) return std::unexpected(text.error());
        out.texts[i] = std::move(*text);
    }
    return out;
}

}  // namespace

// Takes no version argument, so a page can ask what is supported before it settles on one.
platform::Task<void> native_export_capabilities(shell::Invoke call) {
    auto frame = read_call_frame(call.message);
    if (!frame) co_return call.resolver.reject(frame.error());
    if (auto ok = require_main_window_for_export(frame->window->label()); !ok)
        co_return answer_export(call.resolver, std::unexpected(ok.error()));
    answer_export(call.resolver, export_capabilities(*frame->record));
}

// Reads its arguments one by one because the last is a document and not a text, which
// read_export_args cannot return.
platform::Task<void> native_export_begin(shell::Invoke call) {
    auto frame = read_call_frame(call.message);
    if (!frame) co_return call.resolver.reject(frame.error());
    auto version = read_version_arg(call.message);
    if (!version) co_return call.resolver.reject(version.error());
    auto operation_id = shell::read_text(call.message, "operationId");
    if (!operation_id) co_return call.resolver.reject(operation_id.error());
    auto document = read_document_arg(call.message);
    if (!document) co_return call.resolver.reject(document.error());
    answer_export(call.resolver, co_await export_begin(frame->record, frame->window->label(), *version,
                                                       std::move(*operation_id), *document));
}

platform::Task<void> native_export_prepare(shell::Invoke call) {
    auto args = read_export_args<3>(call.message, {"operationId", "generation", "contentBase64"});
    if (!args) co_return call.resolver.reject(args.error());
    // The bindings refer into args, which lives in this coroutine until it ends. The label and the
    // record therefore stay valid while export_prepare is suspended.
    auto& [frame, version, texts] = *args;
    answer_export(call.resolver,
                  co_await export_prepare(frame.record, frame.window->label(), version, std::move(texts[0]),
                                          std::move(texts[1]), std::move(texts[2])));
}

platform::Task<void> native_export_status(shell::Invoke call) {
    auto args = read_export_args<2>(call.message, {"operationId", "generation"});
    if (!args) co_return call.resolver.reject(args.error());
    auto& [frame, version, texts] = *args;
    answer_export(call.resolver, co_await export_status(frame.record, frame.window->label(), version,
                                                        std::move(texts[0]), std::move(texts[1])));
}

platform::Task<void> native_export_present(shell::Invoke call) {
    auto args = read_export_args<3>(call.message, {"operationId", "generation", "ticket"});
    if (!args) co_return call.resolver.reject(args.error());
    auto& [frame, version, texts] = *args;
    answer_export(call.resolver,
                  co_await export_present(frame.record, frame.window->label(), version, std::move(texts[0]),
                                          std::move(texts[1]), std::move(texts[2])));
}

platform::Task<void> native_export_cancel(shell::Invoke call) {
    auto args = read_export_args<2>(call.message, {"operationId", "generation"});
    if (!args) co_return call.resolver.reject(args.error());
    auto& [frame, version, texts] = *args;
    // The texts are passed by reference without being moved, which is fine because export_cancel
    // finishes before this expression does.
    answer_export(call.resolver,
                  export_cancel(frame.record, frame.window->label(), version, texts[0], texts[1]));
}

}  // namespace quillora::core::native_export
