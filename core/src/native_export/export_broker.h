// The shared state behind the export and share commands: the platform presenter, the platform
// clock object, one registry slot for the current operation of either family, the broker flags
// and the three availability settings fixed when the broker is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/src/broker_flags.h"
#include "core/src/native_export/export_document.h"
#include "core/src/native_export/export_errors.h"
#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/uuid.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "shell/json.h"

namespace quillora::core {

namespace native_export {

enum class ExportFamily : std::uint8_t { export_ = 0, share = 1 };

// 0 to 3 are open, 4 and above final. The share family never reaches 4 to 6.
enum class ExportPhase : std::uint8_t {
    reserved = 0,
    preparing = 1,
    prepared = 2,
    presenting = 3,
    systemReportedExported = 4,
    systemReportedCancelled = 5,
    descriptorVerified = 6,
    cancelled = 7,
    expired = 8,
    failed = 9,
    unknown = 10,
};

inline bool is_open_phase(ExportPhase phase) {
    return phase <= ExportPhase::presenting;
}

enum class FormatSupport : std::uint8_t { pdf_and_csv = 0, csv_only = 1, none = 2 };

struct ExportOperationKey {
    ops::Uuid operation_id{};
    ops::Uuid generation{};
    friend bool operator==(const ExportOperationKey&, const ExportOperationKey&) = default;
};

struct ExportOperationState {
    std::optional<std::string> ticket;
    std::optional<DocumentDescriptor> descriptor;
    std::optional<ExportMetadata> metadata;
    bool presented = false;
    bool may_have = false;
    bool document_known = true;
    ExportPhase phase = ExportPhase::reserved;
};

// One export or share operation, from its reservation until the last reference goes.
struct ExportOperation {
    ExportOperation(ops::CancelSignal signal, ops::Uuid id, platform::Clock::time_point deadline_at,
                    std::uint64_t deadline_in_ns, ExportDocument doc, ExportFamily fam)
        : deadline(deadline_at),
          cancel(std::move(signal)),
          operation_id(id),
          deadline_ns(deadline_in_ns),
          document(doc),
          family(fam) {}
    ExportOperation(const ExportOperation&) = delete;
    ExportOperation& operator=(const ExportOperation&) = delete;

    const platform::Clock::time_point deadline;
    const ops::CancelSignal cancel;
    const ops::Uuid operation_id;
    const std::uint64_t deadline_ns;
    BrokerMutex key_mutex;
    std::optional<ExportOperationKey> key;
    BrokerMutex state_mutex;
    ExportOperationState state;
    const ExportDocument document;
    const ExportFamily family;
    std::atomic<bool> open{true};
    std::atomic<bool> claimed{false};
    std::atomic<bool> end_notice_sent{false};
};

// The platform's clock object. Only the monotonic clock is ever asked.
class ExportPlatform {
  public:
    virtual ~ExportPlatform() = default;
    virtual std::optional<bool> export_service_ready() const { return std::nullopt; }
    virtual std::optional<bool> share_service_ready() const { return std::nullopt; }
    // The platform's monotonic clock in nanoseconds; nothing when it cannot be read.
    virtual std::optional<std::uint64_t> monotonic_now_ns() const { return std::nullopt; }
};

// What a presenter is handed for one step.
struct ExportStepRequest {
    enum class Kind : std::uint8_t { reserve, prepare, status, present, cancel };
    Kind kind = Kind::status;
    std::optional<ExportOperationKey> key;  // every kind but reserve
    // reserve: the generation, the operation id, the platform deadline in decimal digits and the document
    std::string generation;
    std::string operation_id;
    std::string deadline;
    ExportDocument document;
    // prepare: the page's contentBase64 text; present: the canonical ticket text
    std::string text;
};

// The typed answers of an export presenter.
struct ReservationConfirmation {
    bool csv_form = false;  // the form of a csv_only platform: the kind is CSV
    std::string operation_id;
    std::string generation;
    std::string deadline;
    DocumentKind kind = DocumentKind::pdf;
    std::uint8_t title = 0;
    std::uint8_t version = 0;
};
struct PreparationAck {
    std::string operation_id;
    std::string generation;
    std::uint8_t version = 0;
    ExportPhase phase = ExportPhase::preparing;
};
struct StatusReport {
    std::uint8_t version = 0;
    std::string operation_id;
    std::string generation;
    std::optional<std::string> ticket;
    std::optional<ExportMetadata> metadata;
    std::optional<ExportDocument> document;
    bool may_have = false;
    ExportPhase phase = ExportPhase::reserved;
};
struct CsvFileRecord {
    std::string media_type;
    std::string name;
    std::uint64_t byte_length = 0;
    std::string sha256;
};
struct CsvReport {
    std::uint8_t version = 0;
    std::string operation_id;
    std::string generation;
    std::optional<std::string> ticket;
    std::optional<CsvFileRecord> file;
    std::optional<std::uint8_t> csv_title;
    bool may_have = false;
    ExportPhase phase = ExportPhase::reserved;
};
struct PresentAnswer {
    std::uint8_t version = 0;
    std::string operation_id;
    std::string generation;
    bool accepted = false;
};
struct CancelAck {};
using ExportAnswer =
    std::variant<ReservationConfirmation, PreparationAck, StatusReport, CsvReport, PresentAnswer, CancelAck>;

// status: 0 unsupported, 1 and 2 busy, 3 available, 4 unavailable; confirmed 1 when valid.
struct CapabilityAnswer {
    std::uint8_t status = 0;
    std::uint8_t confirmed = 0;
};

// Called by a share presenter right before it acts; a failure means it must not act.
using ShareCommit = std::function<std::expected<void, ExportFailure>()>;

// The platform component that hands a document to the system's export or share service.
class ExportPresenter {
  public:
    virtual ~ExportPresenter() = default;
    virtual platform::Task<std::expected<ExportAnswer, ExportFailure>> export_step(
        ExportStepRequest request) = 0;
    virtual platform::Task<std::expected<Json, ExportFailure>> share_step(ExportStepRequest request,
                                                                          ShareCommit commit) = 0;
    virtual platform::Task<std::expected<CapabilityAnswer, ExportFailure>> capability_query() = 0;
};

}  // namespace native_export

// The record shared by the export and share commands. The defaults are the start-up values of
// this build: no presenter, a platform object that answers nothing, an empty registry and nothing
// enabled. The settings never change after start-up and are read without a lock.
struct ExportRecord {
    BrokerMutex presenter_mutex;
    std::shared_ptr<native_export::ExportPresenter> presenter;
    std::shared_ptr<const native_export::ExportPlatform> platform =
        std::make_shared<const native_export::ExportPlatform>();
    // The monotonic clock of the operations' deadlines (injectable for tests).
    std::shared_ptr<::quillora::platform::Clock> clock = ::quillora::platform::steady_clock();
    BrokerMutex registry_mutex;
    std::shared_ptr<native_export::ExportOperation> current_operation;
    // first: a presenter step is in flight; second: an end notice is in flight.
    std::shared_ptr<BrokerFlags> flags;
    native_export::FormatSupport format_support = native_export::FormatSupport::none;
    bool export_enabled = false;
    bool share_enabled = false;
};

// A handle to the one export record.
struct NativeExportBroker {
    std::shared_ptr<ExportRecord> record;
};

}  // namespace quillora::core
