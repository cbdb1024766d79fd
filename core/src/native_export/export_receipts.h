// What an operation shows the page in its receipts, and the ways the presenter's later word
// reaches an operation: the export status report, the share commit callback, the early may-have
// hint of a share answer and the fate of an export answer that no command takes any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/src/native_export/export_registry.h"

namespace quillora::core::native_export {

enum class SharePhase : std::uint8_t {
    reserved = 0,
    preparing = 1,
    prepared = 2,
    claimed = 3,
    cancelled = 4,
    expired = 5,
    failed = 6,
    unknown = 7,
};

std::string_view phase_text(ExportPhase phase);
std::string_view share_phase_text(SharePhase phase);
std::optional<SharePhase> share_phase_of(ExportPhase phase);
ExportPhase export_phase_of_share_phase(SharePhase phase);
std::optional<SharePhase> share_phase_from_text(std::string_view text);

struct ReceiptValues {
    std::string operation_id;
    std::string generation;
    std::optional<ExportDocument> document;
    ExportPhase phase = ExportPhase::unknown;  // share receipts show it through share_phase_of
    std::optional<std::string> ticket;
    std::optional<ExportMetadata> metadata;
    bool may_have = true;
    std::uint64_t remaining_ms = 0;
};

// The receipt of an operation that is not found: the ids as given (lower case), phase unknown,
// may-have true, nothing else.
ReceiptValues not_found_receipt(const ops::Uuid& operation_id, const ops::Uuid& generation);

Json write_status_receipt(const ReceiptValues& values);
// The share phase must have a share name (guaranteed by share_status_snapshot).
Json write_share_status_receipt(const ReceiptValues& values);

std::expected<ReceiptValues, ExportFailure> export_status_receipt(ExportRecord& record,
                                                                  ExportOperation& operation);
std::expected<ReceiptValues, ExportFailure> share_status_snapshot(ExportOperation& operation,
                                                                  std::uint64_t remaining);
std::expected<ReceiptValues, ExportFailure> share_status_receipt(const Record& record,
                                                                 const Operation& operation);

std::expected<void, ExportFailure> apply_export_status_report(const Record& record,
                                                              const Operation& operation,
                                                              const StatusReport& report);
// The share family's rules for a status report already read from its wire record (key checked).
std::expected<void, ExportFailure> apply_share_status_report(const Record& record, const Operation& operation,
                                                             const StatusReport& report);

// The commit callback of the share prepare, present and check steps.
struct ShareCommitRequest {
    enum class Kind : std::uint8_t { prepare, present, check };
    Kind kind = Kind::check;
    Record record;
    Operation operation;
    std::shared_ptr<std::atomic<bool>> committed;
    DocumentDescriptor descriptor;  // prepare
    std::string ticket;             // present
};
std::expected<void, ExportFailure> commit_share_step(const ShareCommitRequest& request);
// A single-use callback around commit_share_step.
ShareCommit make_share_commit(ShareCommitRequest request);

std::optional<ExportOperationKey> share_answer_key(const Json& value);
void mark_possibly_shared(ExportOperation& operation, const Json& value);
void settle_undelivered_export_answer(const Record& record, const Operation& operation,
                                      const std::optional<ExportAnswer>& answer);

}  // namespace quillora::core::native_export
