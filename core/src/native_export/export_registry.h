// The operation registry of the export broker: availability, reservation, lookup, claims,
// currency and the ending of an operation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "core/src/native_export/export_broker.h"

namespace quillora::core::native_export {

using Record = std::shared_ptr<ExportRecord>;
using Operation = std::shared_ptr<ExportOperation>;

inline constexpr std::uint64_t kOperationLifetimeNs = 180'000'000'000ull;
inline constexpr std::uint64_t kOperationLifetimeMs = 180'000;

inline std::atomic<bool>& step_in_flight(const ExportRecord& record) {
    return record.flags->first;
}
inline std::atomic<bool>& end_notice_in_flight(const ExportRecord& record) {
    return record.flags->second;
}

// 36 characters, hyphenated 8-4-4-4-12, either letter case, not the nil UUID; no version test.
std::expected<ops::Uuid, ExportFailure> parse_export_uuid(std::string_view text);
// The same rule for the key texts of a presenter answer; failures are invalidResponse.
std::expected<ExportOperationKey, ExportFailure> parse_answer_key(std::string_view operation_id,
                                                                  std::string_view generation);

std::expected<std::shared_ptr<ExportPresenter>, ExportFailure> get_export_presenter(ExportRecord& record);
std::expected<void, ExportFailure> check_export_available(ExportRecord& record);
std::expected<void, ExportFailure> check_share_available(ExportRecord& record);

std::expected<Operation, ExportFailure> reserve_export_operation(const Record& record, ops::Uuid operation_id,
                                                                 ExportDocument document,
                                                                 ExportFamily family);
std::expected<Operation, ExportFailure> find_export_operation(ExportRecord& record,
                                                              std::string_view operation_id,
                                                              std::string_view generation,
                                                              ExportFamily family);
std::expected<ExportOperationKey, ExportFailure> export_operation_key(ExportOperation& operation);

// Held by a command while it acts on an operation; dropping it clears `claimed`.
class ExportOperationClaim {
  public:
    explicit ExportOperationClaim(Operation operation) : operation_(std::move(operation)) {}
    ExportOperationClaim(ExportOperationClaim&& other) noexcept = default;
    ExportOperationClaim& operator=(ExportOperationClaim&&) = delete;
    ~ExportOperationClaim() {
        if (operation_) operation_->claimed.store(false, std::memory_order_release);
    }

  private:
    Operation operation_;
};
std::expected<ExportOperationClaim, ExportFailure> claim_export_operation(const Operation& operation);

bool export_operation_is_current(ExportRecord& record, const ExportOperation& operation);
std::expected<void, ExportFailure> share_operation_is_current(ExportRecord& record,
                                                              const ExportOperation& operation);
std::uint64_t operation_remaining_ms(const ExportRecord& record, const ExportOperation& operation);

// Ends an open operation with `end` (unknown when something may have happened) and launches its
// end notice; a final phase is never changed.
void finish_export_operation(const Record& record, const Operation& operation, ExportPhase end);
// Ends by the failure's kind (busy ends nothing) and gives the failure with the operation's flag.
ExportFailure finish_export_operation_for(const Record& record, const Operation& operation,
                                          ExportFailure failure);
ExportFailure with_operation_may_have(ExportOperation& operation, ExportFailure failure);

// The share error of a failure: with the operation's ids and flag when its key can be read.
ShareError share_error_from_failure(const ExportFailure& failure, ExportOperation* operation);

// Ends the operation as cancelled when dropped while armed.
class OperationEndGuard {
  public:
    OperationEndGuard(Record record, Operation operation)
        : record_(std::move(record)), operation_(std::move(operation)) {}
    OperationEndGuard(const OperationEndGuard&) = delete;
    OperationEndGuard& operator=(const OperationEndGuard&) = delete;
    ~OperationEndGuard() {
        if (operation_) finish_export_operation(record_, operation_, ExportPhase::cancelled);
    }
    void disarm() { operation_.reset(); }

  private:
    Record record_;
    Operation operation_;
};

}  // namespace quillora::core::native_export
