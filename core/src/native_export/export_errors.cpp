/*
 * Gives each error kind its code and its export and share texts, and writes the two error records
 * for the page. The kind's number picks a row of one table. An export failure carries its text
 * with it, while write_share_error looks the share text up by kind, so one internal failure can
 * serve both families.
 */
#include "core/src/native_export/export_errors.h"

#include <array>

namespace quillora::core::native_export {
namespace {

struct KindTexts {
    std::string_view code;
    std::string_view export_text;
    std::string_view share_text;
};

// Row order has to follow the numbers of ExportErrorKind, since texts() indexes without a range
// check; expired = 3 picks the fourth row.
constexpr std::array<KindTexts, 7> kKinds = {{
    {"unsupported", "当前设备的受保护文件导出尚未启用", "当前设备的系统分享候选尚未启用"},
    {"invalidRequest", "导出操作无效或已失效", "本次分享参数无效或会话已失效"},
    {"busy", "导出操作仍在处理中，请稍后核对状态", "原文件或分享操作仍在处理中；没有新增分享"},
    {"expired", "本次导出已过期，请核对文件是否已经导出", "本次分享已过期；不表示外部应用没有收到数据"},
    {"cancelled", "本地导出操作已取消；不撤回可能已导出的文件", "已停止本地分享；不撤回可能已交付的数据"},
    {"invalidResponse", "无法验证系统导出回执，请核对文件", "无法核验系统分享回执；可能已交付的数据不能撤回"},
    {"unavailable", "系统导出服务当前不可用", "系统分享服务当前不可用"},
}};

const KindTexts& texts(ExportErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::string_view error_code(ExportErrorKind kind) {
    return texts(kind).code;
}
std::string_view export_message(ExportErrorKind kind) {
    return texts(kind).export_text;
}
std::string_view share_message(ExportErrorKind kind) {
    return texts(kind).share_text;
}

// The flag in the result stays false, so a caller that knows data may have left has to set it.
ExportFailure wait_outcome_failure(WaitOutcome outcome) {
    switch (outcome) {
        case WaitOutcome::busy:
            return export_failure(ExportErrorKind::busy);
        case WaitOutcome::cancelled:
            return export_failure(ExportErrorKind::cancelled);
        case WaitOutcome::expired:
            return export_failure(ExportErrorKind::expired);
        case WaitOutcome::unavailable:
            break;
    }
    return export_failure(ExportErrorKind::unavailable);
}

Json write_export_error(const ExportFailure& failure) {
    Json out = Json::object();
    out["code"] = error_code(failure.kind);
    out["mayHaveExported"] = failure.may_have;
    out["message"] = failure.message;
    return out;
}

Json write_share_error(const ShareError& error) {
    Json out = Json::object();
    out["code"] = error_code(error.kind);
    out["family"] = "share";
    // A missing id is written as null, so the record keeps the same seven members.
    out["generation"] = text_or_null(error.generation);
    out["mayHaveShared"] = error.may_have_shared;
    out["message"] = share_message(error.kind);
    out["operationId"] = text_or_null(error.operation_id);
    out["version"] = 1;
    return out;
}

}  // namespace quillora::core::native_export
