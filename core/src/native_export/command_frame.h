// What the twelve export and share commands share: argument reading (named arguments for export,
// one `request` object for share), the main-window guard, the version checks, the capability
// records and the way an answer reaches the page.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/native_export/export_receipts.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace quillora::core::native_export {

struct CallFrame {
    std::shared_ptr<shell::Window> window;
    Record record;
};

// The calling window, then the broker under "state". Failures are the shell's own error values.
std::expected<CallFrame, Json> read_call_frame(const shell::InvokeMessage& message);
// A whole number 0 to 255.
std::expected<std::uint8_t, Json> read_version_arg(const shell::InvokeMessage& message);
std::expected<ExportDocument, Json> read_document_arg(const shell::InvokeMessage& message);

enum class ShareRequestForm { begin, prepare, key, present };
struct ShareRequest {
    std::uint8_t version = 0;
    std::string operation_id;
    std::string generation;      // every form but begin
    ExportDocument document;     // begin
    std::string content_base64;  // prepare
    std::string ticket;          // present
};
// The `request` object: exactly the form's members, in any order.
std::expected<ShareRequest, Json> read_share_request(const shell::InvokeMessage& message,
                                                     ShareRequestForm form);

std::expected<void, ExportFailure> require_main_window_for_export(std::string_view label);
std::expected<void, ShareError> require_main_window_for_share(std::string_view label);
std::expected<void, ExportFailure> check_export_version(ExportRecord& record, std::uint8_t version,
                                                        std::string_view operation_id,
                                                        std::string_view generation);
std::expected<void, ShareError> check_share_version(ExportRecord& record, std::uint8_t version,
                                                    std::string_view operation_id,
                                                    std::optional<std::string_view> generation);

Json export_capabilities(const ExportRecord& record);
Json share_capabilities();

using ExportResult = std::expected<Json, ExportFailure>;
using ShareResult = std::expected<Json, ShareError>;
void answer_export(shell::Resolver& resolver, const ExportResult& result);
void answer_share(shell::Resolver& resolver, const ShareResult& result);

}  // namespace quillora::core::native_export
