/*
 * Keeps at most one current operation per record and decides who may act on it and when it ends.
 * Reservation gives an operation a deadline on two clocks, installs it as the record's current one
 * and starts its watchdog; later calls can look it up by id and generation, claim it and test that
 * it is still current. Ending closes the operation first, then settles its phase and launches the
 * notice to the presenter. Registry, key, state and presenter slot have a mutex each, held just
 * for a short read or write.
 */
#include "core/src/native_export/export_registry.h"

#include "core/src/native_export/export_tasks.h"
#include "core/src/ops/text.h"

namespace quillora::core::native_export {
namespace {

// A start time below this keeps the nanosecond deadline from wrapping: the largest one allowed,
// 2^64 - 180 s - 1 ns, gives a deadline of 2^64 - 1.
constexpr std::uint64_t kLatestReservableNs = ~std::uint64_t{0} - kOperationLifetimeNs + 1;  // 2^64 - 180 s
// A csv_only deadline has to stay below 2^63, so it also fits a signed 64-bit integer.
constexpr std::uint64_t kCsvOnlyDeadlineLimit = std::uint64_t{1} << 63;

ExportFailure invalid_request(bool may_have = false) {
    return export_failure(ExportErrorKind::invalidRequest, may_have);
}

}  // namespace

std::expected<ops::Uuid, ExportFailure> parse_export_uuid(std::string_view text) {
    if (text.size() != 36) return std::unexpected(invalid_request());
    auto uuid = ops::parse_uuid(text);
    if (!uuid || *uuid == ops::Uuid{}) return std::unexpected(invalid_request());
    // Formatting the parsed value again and comparing it with the lower-cased input rejects a
    // 36-character spelling that parses but is not the canonical form.
    if (ops::format_uuid(*uuid) != ops::ascii_lowercase_copy(text)) return std::unexpected(invalid_request());
    return *uuid;
}

std::expected<ExportOperationKey, ExportFailure> parse_answer_key(std::string_view operation_id,
                                                                  std::string_view generation) {
    auto id = parse_export_uuid(operation_id);
    // With a bad id the generation is not parsed and gen holds a default value, so the !id test
    // below is what turns that case into a failure.
    auto gen = id ? parse_export_uuid(generation) : std::expected<ops::Uuid, ExportFailure>{};
    if (!id || !gen) return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
    return ExportOperationKey{*id, *gen};
}

// Hands out a shared copy made under the lock, so the caller can go on using the presenter after
// the mutex is free.
std::expected<std::shared_ptr<ExportPresenter>, ExportFailure> get_export_presenter(ExportRecord& record) {
    auto guard = lock_broker(record.presenter_mutex);
    if (!guard) return std::unexpected(invalid_request());
    if (!record.presenter) return std::unexpected(export_failure(ExportErrorKind::unsupported));
    return record.presenter;
}

std::expected<void, ExportFailure> check_export_available(ExportRecord& record) {
    if (!record.export_enabled || record.format_support == FormatSupport::none)
        return std::unexpected(export_failure(ExportErrorKind::unsupported));
    auto presenter = get_export_presenter(record);
    if (!presenter) return std::unexpected(presenter.error());
    return {};
}

std::expected<void, ExportFailure> check_share_available(ExportRecord& record) {
    // Sharing needs pdf_and_csv while export accepts anything but none, so a csv_only record can
    // export but not share.
    if (!record.share_enabled || record.format_support != FormatSupport::pdf_and_csv)
        return std::unexpected(export_failure(ExportErrorKind::unsupported));
    auto presenter = get_export_presenter(record);
    if (!presenter) return std::unexpected(presenter.error());
    return {};
}

std::expected<Operation, ExportFailure> reserve_export_operation(const Record& record, ops::Uuid operation_id,
                                                                 ExportDocument document,
                                                                 ExportFamily family) {
    const auto now_ns = record->platform->monotonic_now_ns();
    if (!now_ns) return std::unexpected(export_failure(ExportErrorKind::unavailable));
    const auto deadline = record->clock->now() + std::chrono::seconds(180);
    // Has to come before the sums below, which would wrap for a later start time.
    if (*now_ns >= kLatestReservableNs) return std::unexpected(invalid_request());
    if (record->format_support == FormatSupport::csv_only &&
        (*now_ns == 0 || *now_ns + kOperationLifetimeNs >= kCsvOnlyDeadlineLimit))
        return std::unexpected(invalid_request());

    auto [owner, waiter] = ops::new_cancel_signal();
    auto operation = std::make_shared<ExportOperation>(std::move(owner), operation_id, deadline,
                                                       *now_ns + kOperationLifetimeNs, document, family);
    Operation replaced;
    {
        auto guard = lock_broker(record->registry_mutex);
        if (!guard) return std::unexpected(invalid_request());
        const auto& current = record->current_operation;
        // An operation blocks a new one only while it is open and before its deadline; one past
        // its deadline is replaced even if its watchdog has not run yet. A step still in flight
        // blocks as well, whatever became of its operation.
        const bool open_and_live = current && current->open.load(std::memory_order_acquire) &&
                                   record->clock->now() < current->deadline;
        if (open_and_live || step_in_flight(*record).load(std::memory_order_acquire))
            return std::unexpected(export_failure(ExportErrorKind::busy));
        replaced = std::exchange(record->current_operation, operation);
    }
    // Runs after the registry lock is released, because ending takes other locks and spawns tasks.
    // An operation that already ended keeps its phase.
    if (replaced) finish_export_operation(record, replaced, ExportPhase::expired);
    spawn_operation_watchdog(record, operation, std::move(waiter));
    return operation;
}

std::expected<Operation, ExportFailure> find_export_operation(ExportRecord& record,
                                                              std::string_view operation_id,
                                                              std::string_view generation,
                                                              ExportFamily family) {
    auto id = parse_export_uuid(operation_id);
    if (!id) return std::unexpected(id.error());
    auto gen = parse_export_uuid(generation);
    if (!gen) return std::unexpected(gen.error());
    Operation operation;
    {
        auto guard = lock_broker(record.registry_mutex);
        if (!guard) return std::unexpected(invalid_request(true));
        operation = record.current_operation;
    }
    // From here a mismatch says may-have true, unlike malformed ids above: the caller may mean an
    // operation that was replaced after it had an effect.
    if (!operation || operation->family != family) return std::unexpected(invalid_request(true));
    auto key = export_operation_key(*operation);
    if (!key) return std::unexpected(key.error());
    if (key->operation_id != *id || key->generation != *gen) return std::unexpected(invalid_request(true));
    return operation;
}

// A share operation's key can be recorded as late as the reservation answer, so callers must
// expect failure on an operation that is already reserved.
std::expected<ExportOperationKey, ExportFailure> export_operation_key(ExportOperation& operation) {
    auto guard = lock_broker(operation.key_mutex);
    if (!guard || !operation.key) return std::unexpected(invalid_request());
    return *operation.key;
}

// Never waits: whoever finds the mark set is told busy. The returned object clears the mark when
// dropped, so it must live as long as the work on the operation.
std::expected<ExportOperationClaim, ExportFailure> claim_export_operation(const Operation& operation) {
    bool expected = false;
    if (!operation->claimed.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return std::unexpected(export_failure(ExportErrorKind::busy));
    return ExportOperationClaim(operation);
}

// Both deadlines are exclusive and both clocks must agree; an unreadable platform clock or a
// failed lock counts as not current. The last test compares addresses, so a replaced operation
// fails even if its ids were used again.
bool export_operation_is_current(ExportRecord& record, const ExportOperation& operation) {
    if (!operation.open.load(std::memory_order_acquire)) return false;
    if (!(record.clock->now() < operation.deadline)) return false;
    const auto now_ns = record.platform->monotonic_now_ns();
    if (!now_ns || *now_ns >= operation.deadline_ns) return false;
    auto guard = lock_broker(record.registry_mutex);
    return guard && record.current_operation.get() == &operation;
}

std::expected<void, ExportFailure> share_operation_is_current(ExportRecord& record,
                                                              const ExportOperation& operation) {
    if (!export_operation_is_current(record, operation))
        return std::unexpected(export_failure(ExportErrorKind::expired));
    return {};
}

// Takes the smaller of the two clocks' remainders, rounded down: 1,999,999 ns left gives 1, and
// under a millisecond gives 0 although the operation is still current.
std::uint64_t operation_remaining_ms(const ExportRecord& record, const ExportOperation& operation) {
    const auto now = record.clock->now();
    const std::uint64_t local =
        now >= operation.deadline
            ? 0
            : static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(operation.deadline - now).count());
    const auto now_ns = record.platform->monotonic_now_ns();
    const std::uint64_t platform_left =
        (!now_ns || *now_ns >= operation.deadline_ns) ? 0 : (operation.deadline_ns - *now_ns) / 1'000'000;
    return std::min(local, platform_left);
}

void finish_export_operation(const Record& record, const Operation& operation, ExportPhase end) {
    // Closed before anything else, so currency checks fail from here on; the signal then releases
    // the watchdog. Repeated calls are harmless, since a final phase stays and the end notice goes
    // out at most once.
    operation->open.store(false, std::memory_order_release);
    operation->cancel.signal();
    if (auto guard = lock_broker(operation->state_mutex)) {
        auto& state = operation->state;
        if (is_open_phase(state.phase)) {
            state.phase = state.may_have ? ExportPhase::unknown : end;
            state.ticket.reset();
        }
    }
    spawn_operation_tasks(record, operation);
}

ExportFailure finish_export_operation_for(const Record& record, const Operation& operation,
                                          ExportFailure failure) {
    switch (failure.kind) {
        case ExportErrorKind::busy:
            break;
        case ExportErrorKind::expired:
            finish_export_operation(record, operation, ExportPhase::expired);
            break;
        case ExportErrorKind::cancelled:
            finish_export_operation(record, operation, ExportPhase::cancelled);
            break;
        default:
            finish_export_operation(record, operation, ExportPhase::failed);
            break;
    }
    return with_operation_may_have(*operation, failure);
}

// Replaces the failure's own flag with the operation's; when the state cannot be locked it answers
// true, the cautious value.
ExportFailure with_operation_may_have(ExportOperation& operation, ExportFailure failure) {
    auto guard = lock_broker(operation.state_mutex);
    failure.may_have = guard ? operation.state.may_have : true;
    return failure;
}

ShareError share_error_from_failure(const ExportFailure& failure, ExportOperation* operation) {
    if (operation == nullptr) return share_error_without_operation(failure);
    auto key = export_operation_key(*operation);
    if (!key) return share_error_without_operation(failure);
    const ExportFailure flagged = with_operation_may_have(*operation, failure);
    return ShareError{failure.kind, ops::format_uuid(key->operation_id), ops::format_uuid(key->generation),
                      flagged.may_have};
}

}  // namespace quillora::core::native_export
