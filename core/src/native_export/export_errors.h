// The error kinds of the export and share commands, the internal failure of every step, and the
// two error records the page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace quillora::core::native_export {

enum class ExportErrorKind : std::uint8_t {
    unsupported = 0,
    invalidRequest = 1,
    busy = 2,
    expired = 3,
    cancelled = 4,
    invalidResponse = 5,
    unavailable = 6,
};

std::string_view error_code(ExportErrorKind kind);
std::string_view export_message(ExportErrorKind kind);
std::string_view share_message(ExportErrorKind kind);

// Every failure carries the export message of its kind; a share error swaps in the share text.
struct ExportFailure {
    std::string_view message;
    ExportErrorKind kind = ExportErrorKind::invalidRequest;
    bool may_have = false;
};

inline ExportFailure export_failure(ExportErrorKind kind, bool may_have = false) {
    return ExportFailure{export_message(kind), kind, may_have};
}

// How a guarded wait ends when the step's own result did not end it.
enum class WaitOutcome : std::uint8_t { busy = 0, cancelled = 1, expired = 2, unavailable = 3 };
ExportFailure wait_outcome_failure(WaitOutcome outcome);

// {code, mayHaveExported, message}: the members in ascending order of their names.
Json write_export_error(const ExportFailure& failure);

struct ShareError {
    ExportErrorKind kind = ExportErrorKind::invalidRequest;
    std::optional<std::string> operation_id;
    std::optional<std::string> generation;
    bool may_have_shared = false;
};

// {code, family, generation, mayHaveShared, message, operationId, version}, names ascending.
Json write_share_error(const ShareError& error);

// A share error without an operation: ids null, the failure's own flag.
inline ShareError share_error_without_operation(const ExportFailure& failure) {
    return ShareError{failure.kind, std::nullopt, std::nullopt, failure.may_have};
}

}  // namespace quillora::core::native_export
