// The JSON records a share presenter answers with. The native side only reads them: every member
// required, none of another name, in any order; a key that must name the operation.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/src/native_export/export_receipts.h"

namespace quillora::core::native_export {

struct WireReservation {
    ExportOperationKey key;
    ExportDocument document;
    std::string deadline;
};
struct WirePreparation {
    ExportOperationKey key;
    SharePhase phase = SharePhase::reserved;
    bool may_have_shared = false;
};
struct WirePresentation {
    ExportOperationKey key;
    bool accepted = false;
    bool may_have_shared = false;
};
struct WireStatus {
    ExportOperationKey key;
    std::optional<ExportDocument> document;
    SharePhase phase = SharePhase::reserved;
    std::optional<std::string> ticket;
    std::optional<ExportMetadata> metadata;
    bool may_have_shared = false;
};

// Each gives invalidResponse for anything but a readable record of version 1; the key is parsed
// but compared with the operation's by the caller (`expected_key`, when given, is compared here).
std::expected<WireReservation, ExportFailure> read_wire_reservation(const Json& value);
std::expected<WirePreparation, ExportFailure> read_wire_preparation(const Json& value,
                                                                    const ExportOperationKey& expected_key);
std::expected<WirePresentation, ExportFailure> read_wire_presentation(const Json& value,
                                                                      const ExportOperationKey& expected_key);
std::expected<WireStatus, ExportFailure> read_wire_status(const Json& value,
                                                          const ExportOperationKey& expected_key);

}  // namespace quillora::core::native_export
