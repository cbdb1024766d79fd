/*
 * Produces the status receipts the page reads, and applies presenter reports and share commits to
 * an operation's state. Receipts copy the state into ReceiptValues under state_mutex and are
 * written as JSON from that copy. Both families store an ExportPhase; share translates it to its
 * own names when writing. A share normally moves from reserved to preparing by a commit, to
 * prepared by a report, and to presenting by a second commit that spends the ticket. Code that
 * needs both the operation key and state_mutex gets the key first, and may_have, once set here, is
 * not cleared again.
 */
#include "core/src/native_export/export_receipts.h"

#include <array>

#include "core/src/native_export/export_tasks.h"

namespace quillora::core::native_export {
namespace {

// Indexed by the number of ExportPhase. That order also carries meaning: the range tests below and
// the no-step-back rule in apply_report compare phases by number.
constexpr std::array<std::string_view, 11> kPhaseTexts = {"reserved",
                                                          "preparing",
                                                          "prepared",
                                                          "presenting",
                                                          "systemReportedExported",
                                                          "systemReportedCancelled",
                                                          "descriptorVerified",
                                                          "cancelled",
                                                          "expired",
                                                          "failed",
                                                          "unknown"};
// Indexed by the number of SharePhase in one direction and searched by text in the other, so both
// follow this order.
constexpr std::array<std::string_view, 8> kSharePhaseTexts = {
    "reserved", "preparing", "prepared", "claimed", "cancelled", "expired", "failed", "unknown"};

ExportFailure invalid_response() {
    return export_failure(ExportErrorKind::invalidResponse);
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json document_or_null(const std::optional<ExportDocument>& document) {
    return document ? write_export_document(*document) : Json(nullptr);
}

// Reads state without locking, so callers hold state_mutex. Ticket and remaining time are left out
// because the families fill them by different rules.
ReceiptValues receipt_base(const ExportOperationKey& key, const ExportOperation& operation) {
    ReceiptValues v;
    v.operation_id = ops::format_uuid(key.operation_id);
    v.generation = ops::format_uuid(key.generation);
    const auto& state = operation.state;
    if (state.document_known) v.document = operation.document;
    v.phase = state.phase;
    v.metadata = state.metadata;
    v.may_have = state.may_have;
    return v;
}

bool reaches_presenting(ExportPhase phase) {
    return phase >= ExportPhase::presenting && phase <= ExportPhase::descriptorVerified;
}

// Starts one phase earlier than reaches_presenting: a prepared file is already described, though
// not yet handed over.
bool needs_metadata(ExportPhase phase) {
    return phase >= ExportPhase::prepared && phase <= ExportPhase::descriptorVerified;
}

// The checks and the application of a status report shared by both families.
std::expected<void, ExportFailure> apply_report(const Record& record, const Operation& operation,
                                                const StatusReport& input, bool share) {
    auto refused = [] { return std::unexpected(invalid_response()); };
    // Csv-only records finish with descriptorVerified and others with systemReportedExported; the
    // checks below refuse either form the other's ending. Share is treated as not csv-only,
    // whatever its record supports.
    const bool csv_only = !share && record->format_support == FormatSupport::csv_only;
    StatusReport report = input;
    // For export, version and ids must name this operation before its state is touched. A share
    // report's version and ids are not read in this function.
    if (!share) {
        if (report.version != 2) return refused();
        auto reported_key = parse_answer_key(report.operation_id, report.generation);
        if (!reported_key) return std::unexpected(reported_key.error());
        auto key = export_operation_key(*operation);
        if (!key) return std::unexpected(key.error());
        if (!(*key == *reported_key)) return refused();
        if (!export_operation_is_current(*record, *operation)) return refused();
        // Put into format_uuid's spelling, so that the comparison with the stored ticket does not
        // depend on how the report wrote it.
        if (report.ticket) {
            auto ticket = parse_export_uuid(*report.ticket);
            if (!ticket) return refused();
            report.ticket = ops::format_uuid(*ticket);
        }
    }

    auto guard = lock_broker(operation->state_mutex);
    if (!guard)
        return std::unexpected(
            export_failure(share ? ExportErrorKind::invalidResponse : ExportErrorKind::invalidRequest));
    auto& state = operation->state;
    const ExportPhase phase = report.phase;
    // Once the phase is no longer open, a report changes nothing.
    if (!is_open_phase(state.phase)) return refused();
    if (phase == ExportPhase::unknown && !report.may_have) return refused();
    // A report of possible delivery contradicts an operation that was never presented, so it is
    // refused. Export still keeps the warning in its state; for share, mark_possibly_shared can
    // raise the flag after matching the key.
    if (report.may_have && !state.presented) {
        if (!share) state.may_have = true;
        return refused();
    }
    if (csv_only && phase == ExportPhase::systemReportedExported) return refused();
    if (!csv_only && phase == ExportPhase::descriptorVerified) return refused();
    const bool csv_cancel = csv_only && phase == ExportPhase::systemReportedCancelled;
    if (csv_cancel && report.metadata) return refused();
    if (!report.document) {
        // A report without a document is taken in one shape: phase unknown, may_have set, no
        // metadata and no ticket.
        if (phase != ExportPhase::unknown || !report.may_have || report.metadata || report.ticket)
            return refused();
    } else {
        if (!(*report.document == operation->document)) return refused();
        if (report.metadata && !accept_reported_metadata(operation->document, state.descriptor,
                                                         state.metadata, *report.metadata))
            return refused();
    }
    // A csv-only cancel is the exception, as it had to come without metadata above.
    if (needs_metadata(phase) && !report.metadata && !csv_cancel) return refused();
    // Metadata once held must be repeated in later reports, except when the outcome is unknown or
    // a csv-only cancel.
    if (!report.metadata && state.metadata && phase != ExportPhase::unknown && !csv_cancel) return refused();
    // Ticket and prepared go together: prepared without a ticket is refused, and so is a ticket
    // with another phase.
    if (report.ticket.has_value() != (phase == ExportPhase::prepared)) return refused();
    if (phase == ExportPhase::prepared && state.ticket && *state.ticket != *report.ticket) return refused();
    if (reaches_presenting(phase) && (!state.presented || !report.may_have)) return refused();
    // A prepared report can arrive after the present step has already moved the phase on. It is
    // accepted, but the phase stays where it is and the spent ticket does not return; metadata in
    // it is still stored.
    const bool late_prepared = phase == ExportPhase::prepared && state.presented;
    if (!late_prepared && phase < state.phase) return refused();

    // Last check before the report is written into the state, made under the lock. For share, a
    // clock that reads exactly the deadline already counts as expired.
    if (share) {
        if (!operation->open.load(std::memory_order_acquire) || !(record->clock->now() < operation->deadline))
            return std::unexpected(export_failure(ExportErrorKind::expired));
    } else if (!export_operation_is_current(*record, *operation)) {
        return std::unexpected(export_failure(ExportErrorKind::expired));
    }

    state.may_have = state.may_have || report.may_have;
    if (!late_prepared) {
        const bool ended =
            phase == ExportPhase::cancelled || phase == ExportPhase::expired || phase == ExportPhase::failed;
        // Cancelled, expired or failed would suggest that nothing left, so with may_have set the
        // phase becomes unknown. For example, a failed report after presenting is stored as
        // unknown.
        state.phase = ended && state.may_have ? ExportPhase::unknown : phase;
        // The reported ticket is empty outside prepared, so moving on drops the stored one; share
        // also withholds it once data may have left.
        state.ticket = (share && state.may_have) ? std::nullopt : report.ticket;
    }
    if (!report.document) {
        // From here on receipts write the document as null.
        state.document_known = false;
        state.metadata.reset();
    } else if (csv_only && (phase == ExportPhase::unknown || phase == ExportPhase::systemReportedCancelled)) {
        state.metadata.reset();
    } else if (report.metadata) {
        state.metadata = report.metadata;
    }
    // Tests the stored phase, not the reported one, because the step above may have replaced it.
    const bool final_phase = !is_open_phase(state.phase);
    if (final_phase) {
        state.ticket.reset();
        // Closed while the lock is still held, so that whoever takes it next finds the final phase
        // and a false open flag together.
        operation->open.store(false, std::memory_order_release);
        operation->cancel.signal();
    }
    // Given back before the calls below, which receive the whole operation; commit_share_step also
    // calls share_operation_is_current without the lock.
    guard.reset();
    if (share) {
        if (final_phase) {
            spawn_operation_tasks(record, operation);
        } else if (auto current = share_operation_is_current(*record, *operation); !current) {
            // An error returned here does not undo the state written above.
            return std::unexpected(current.error());
        }
    }
    return {};
}

}  // namespace

std::string_view phase_text(ExportPhase phase) {
    return kPhaseTexts[static_cast<std::size_t>(phase)];
}
std::string_view share_phase_text(SharePhase phase) {
    return kSharePhaseTexts[static_cast<std::size_t>(phase)];
}

// systemReportedExported, systemReportedCancelled and descriptorVerified have no share name.
// share_status_snapshot refuses them, and write_share_status_receipt falls back to unknown.
std::optional<SharePhase> share_phase_of(ExportPhase phase) {
    switch (phase) {
        case ExportPhase::reserved:
            return SharePhase::reserved;
        case ExportPhase::preparing:
            return SharePhase::preparing;
        case ExportPhase::prepared:
            return SharePhase::prepared;
        case ExportPhase::presenting:
            return SharePhase::claimed;
        case ExportPhase::cancelled:
            return SharePhase::cancelled;
        case ExportPhase::expired:
            return SharePhase::expired;
        case ExportPhase::failed:
            return SharePhase::failed;
        case ExportPhase::unknown:
            return SharePhase::unknown;
        default:
            return std::nullopt;
    }
}

// No optional is needed in this direction: every share phase has an export phase, with claimed
// standing for presenting.
ExportPhase export_phase_of_share_phase(SharePhase phase) {
    switch (phase) {
        case SharePhase::reserved:
            return ExportPhase::reserved;
        case SharePhase::preparing:
            return ExportPhase::preparing;
        case SharePhase::prepared:
            return ExportPhase::prepared;
        case SharePhase::claimed:
            return ExportPhase::presenting;
        case SharePhase::cancelled:
            return ExportPhase::cancelled;
        case SharePhase::expired:
            return ExportPhase::expired;
        case SharePhase::failed:
            return ExportPhase::failed;
        case SharePhase::unknown:
            break;
    }
    return ExportPhase::unknown;
}

std::optional<SharePhase> share_phase_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kSharePhaseTexts.size(); ++i)
        if (kSharePhaseTexts[i] == text) return static_cast<SharePhase>(i);
    return std::nullopt;
}

// Echoes the ids asked for and leaves the other values at the defaults of ReceiptValues.
ReceiptValues not_found_receipt(const ops::Uuid& operation_id, const ops::Uuid& generation) {
    ReceiptValues v;
    v.operation_id = ops::format_uuid(operation_id);
    v.generation = ops::format_uuid(generation);
    return v;
}

Json write_status_receipt(const ReceiptValues& v) {
    Json out = Json::object();
    out["version"] = 2;
    out["operationId"] = v.operation_id;
    out["generation"] = v.generation;
    out["document"] = document_or_null(v.document);
    out["phase"] = phase_text(v.phase);
    out["ticket"] = text_or_null(v.ticket);
    out["metadata"] = write_export_metadata(v.metadata);
    out["mayHaveExported"] = v.may_have;
    out["remainingMs"] = v.remaining_ms;
    return out;
}

Json write_share_status_receipt(const ReceiptValues& v) {
    Json out = Json::object();
    out["version"] = 1;
    out["family"] = "share";
    out["operationId"] = v.operation_id;
    out["generation"] = v.generation;
    out["document"] = document_or_null(v.document);
    out["phase"] = share_phase_text(share_phase_of(v.phase).value_or(SharePhase::unknown));
    out["ticket"] = text_or_null(v.ticket);
    out["metadata"] = write_export_metadata(v.metadata);
    out["mayHaveShared"] = v.may_have;
    out["remainingMs"] = v.remaining_ms;
    return out;
}

std::expected<ReceiptValues, ExportFailure> export_status_receipt(ExportRecord& record,
                                                                  ExportOperation& operation) {
    auto key = export_operation_key(operation);
    if (!key) return std::unexpected(key.error());
    auto guard = lock_broker(operation.state_mutex);
    if (!guard) return std::unexpected(export_failure(ExportErrorKind::invalidRequest));
    ReceiptValues v = receipt_base(*key, operation);
    v.ticket = operation.state.ticket;
    guard.reset();
    // Measured after the lock is released, going by the phase in the copy; an ended operation
    // reports 0.
    v.remaining_ms = is_open_phase(v.phase) ? operation_remaining_ms(record, operation) : 0;
    return v;
}

std::expected<ReceiptValues, ExportFailure> share_status_snapshot(ExportOperation& operation,
                                                                  std::uint64_t remaining) {
    auto key = export_operation_key(operation);
    if (!key) return std::unexpected(key.error());
    auto guard = lock_broker(operation.state_mutex);
    if (!guard) return std::unexpected(invalid_response());
    if (!share_phase_of(operation.state.phase)) return std::unexpected(invalid_response());
    ReceiptValues v = receipt_base(*key, operation);
    // Stricter than the export receipt: the ticket is shown while prepared and before data may
    // have left.
    if (operation.state.phase == ExportPhase::prepared && !operation.state.may_have)
        v.ticket = operation.state.ticket;
    v.remaining_ms = is_open_phase(v.phase) ? remaining : 0;
    return v;
}

// Expires an overdue share before reporting it, then measures again after the snapshot, because
// time passes in between. With 1,200 ms before and 1,150 after, the receipt says 1,150; if the
// second reading is 0, the operation is finished as expired and a fresh snapshot with 0 is
// returned.
std::expected<ReceiptValues, ExportFailure> share_status_receipt(const Record& record,
                                                                 const Operation& operation) {
    if (operation->family != ExportFamily::share)
        return std::unexpected(export_failure(ExportErrorKind::invalidRequest));
    auto open = [&] { return operation->open.load(std::memory_order_acquire); };
    if (open() && !export_operation_is_current(*record, *operation))
        finish_export_operation(record, operation, ExportPhase::expired);
    const std::uint64_t r = operation_remaining_ms(*record, *operation);
    if (r == 0 && open()) finish_export_operation(record, operation, ExportPhase::expired);
    auto s = share_status_snapshot(*operation, r);
    if (!s) return s;
    if (!is_open_phase(s->phase)) return s;
    const std::uint64_t c = operation_remaining_ms(*record, *operation);
    if (c != 0 && export_operation_is_current(*record, *operation) && open() &&
        record->clock->now() < operation->deadline) {
        s->remaining_ms = std::min(c, s->remaining_ms);
        return s;
    }
    finish_export_operation(record, operation, ExportPhase::expired);
    return share_status_snapshot(*operation, 0);
}

std::expected<void, ExportFailure> apply_export_status_report(const Record& record,
                                                              const Operation& operation,
                                                              const StatusReport& report) {
    return apply_report(record, operation, report, false);
}

std::expected<void, ExportFailure> apply_share_status_report(const Record& record, const Operation& operation,
                                                             const StatusReport& report) {
    return apply_report(record, operation, report, true);
}

// Checks that the share is current, then moves the state one step. A prepare commit needs a
// reserved operation; a present commit needs a prepared one and its ticket. Kind::check stops
// after the first test and leaves the state and the committed flag alone.
std::expected<void, ExportFailure> commit_share_step(const ShareCommitRequest& request) {
    auto& operation = *request.operation;
    if (auto current = share_operation_is_current(*request.record, operation); !current) return current;
    if (request.kind == ShareCommitRequest::Kind::check) return {};
    // Does not wait: a lock held elsewhere gives busy at once.
    std::unique_lock lock(operation.state_mutex.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(export_failure(ExportErrorKind::busy));
    if (operation.state_mutex.poisoned.load()) return std::unexpected(invalid_response());
    // Repeated under the lock, as the operation may have closed or run out of time since the first
    // check.
    if (!operation.open.load(std::memory_order_acquire) ||
        !(request.record->clock->now() < operation.deadline))
        return std::unexpected(export_failure(ExportErrorKind::expired));
    auto& state = operation.state;
    if (request.kind == ShareCommitRequest::Kind::prepare) {
        // Preparing twice gives busy, since the first commit has already left reserved.
        if (state.phase != ExportPhase::reserved || state.presented)
            return std::unexpected(export_failure(ExportErrorKind::busy));
        // Later reports are compared with this descriptor; without it, accept_reported_metadata
        // refuses their metadata.
        state.descriptor = request.descriptor;
        state.phase = ExportPhase::preparing;
    } else {
        if (state.phase != ExportPhase::prepared || state.presented || !state.ticket ||
            *state.ticket != request.ticket)
            return std::unexpected(export_failure(ExportErrorKind::busy));
        // may_have is set before a result is known, because after this commit the data can be on
        // its way. Clearing the ticket makes a repeat with the same ticket fail with busy, and
        // presented lets apply_report accept reports of possible delivery.
        state.presented = true;
        state.may_have = true;
        state.ticket.reset();
        state.phase = ExportPhase::presenting;
    }
    lock.unlock();
    // Raised last and with release order: a thread that reads it as true with acquire order also
    // sees the state written above.
    if (request.committed) request.committed->store(true, std::memory_order_release);
    return {};
}

// The returned commit works once. Copies of the closure share the flag through the shared_ptr, and
// it is set before the step runs, so a second call gives busy even if the first one failed.
ShareCommit make_share_commit(ShareCommitRequest request) {
    auto used = std::make_shared<std::atomic<bool>>(false);
    return [request = std::move(request), used]() -> std::expected<void, ExportFailure> {
        if (used->exchange(true)) return std::unexpected(export_failure(ExportErrorKind::busy));
        return commit_share_step(request);
    };
}

// Accepts version 1, family "share" and a key object of exactly operationID and generation; other
// top-level members are ignored. The spelling operationID differs from operationId in the
// receipts.
std::optional<ExportOperationKey> share_answer_key(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto version = value.find("version");
    auto family = value.find("family");
    auto key = value.find("key");
    if (version == value.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return std::nullopt;
    if (family == value.end() || !family->is_string() || family->get_ref<const std::string&>() != "share")
        return std::nullopt;
    if (key == value.end() || !key->is_object() || key->size() != 2) return std::nullopt;
    auto id = key->find("operationID");
    auto gen = key->find("generation");
    if (id == key->end() || gen == key->end() || !id->is_string() || !gen->is_string()) return std::nullopt;
    auto parsed = parse_answer_key(id->get_ref<const std::string&>(), gen->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Raises the flag when an answer names this very operation, even if it has already ended. A
// missing or false hint, or another key, changes nothing.
void mark_possibly_shared(ExportOperation& operation, const Json& value) {
    if (operation.family != ExportFamily::share || !value.is_object()) return;
    auto hint = value.find("mayHaveShared");
    if (hint == value.end() || !hint->is_boolean() || !hint->get<bool>()) return;
    auto reported = share_answer_key(value);
    if (!reported) return;
    auto key = export_operation_key(operation);
    if (!key || !(*key == *reported)) return;
    auto guard = lock_broker(operation.state_mutex);
    if (!guard) return;
    operation.state.may_have = true;
    operation.state.ticket.reset();
    // An ended phase such as cancelled would hide that data may have left. An open phase is kept,
    // so the operation can go on.
    if (!is_open_phase(operation.state.phase)) operation.state.phase = ExportPhase::unknown;
}

// Finishes the operation as cancelled whatever the answer holds. A fitting reservation
// confirmation first supplies the key, so that the operation already has it when it is finished.
void settle_undelivered_export_answer(const Record& record, const Operation& operation,
                                      const std::optional<ExportAnswer>& answer) {
    const auto* confirmation = answer ? std::get_if<ReservationConfirmation>(&*answer) : nullptr;
    const bool form_fits = confirmation != nullptr &&
                           confirmation->csv_form == (record->format_support == FormatSupport::csv_only);
    if (form_fits) {
        auto key = parse_answer_key(confirmation->operation_id, confirmation->generation);
        if (key && key->operation_id == operation->operation_id) {
            // A key already set is kept. The guard ends with this if, before the operation is
            // finished.
            if (auto guard = lock_broker(operation->key_mutex); guard && !operation->key)
                operation->key = *key;
        }
    }
    finish_export_operation(record, operation, ExportPhase::cancelled);
}

}  // namespace quillora::core::native_export
