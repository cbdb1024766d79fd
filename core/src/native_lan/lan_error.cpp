/*
 * Maps an error code to its message and writes both as JSON. A code with no row, such as
 * TRANSPORT_FAILED, keeps its own code and gets the generic text.
 */
#include "core/src/native_lan/lan_error.h"

#include <array>
#include <utility>

namespace quillora::core::lan {
namespace {

// The array size is part of the type: an extra row does not compile until the count is raised, and
// a count that is too high leaves empty rows that would match an empty code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMessages = {{
    {"UNSUPPORTED_PLATFORM", "此平台的原生局域网候选暂不可用或尚未启用；真实设备尚未验收"},
    {"FOREGROUND_REQUIRED", "请在 Quillora 主窗口前台操作"},
    {"INVALID_ADDRESS", "请输入同一局域网的 RFC1918 IPv4 地址，可附端口"},
    {"NETWORK_UNAVAILABLE", "未找到可用的本地 IPv4 网络接口"},
    {"NETWORK_CHANGED", "网络已变化，请重新发现设备"},
    {"LOCAL_NETWORK_DENIED", "系统拒绝本地网络访问，请检查应用权限"},
    {"BUSY", "已有发现会话，请先取消"},
    {"INVALID_OPERATION", "发现会话无效或已过期，请重新发现"},
    {"INVALID_TICKET", "设备票据无效、已使用或已过期，请重新发现"},
    {"CANCELLED", "本地网络操作已取消"},
    {"TIMEOUT", "本地网络操作超时；未自动重试"},
    {"INVALID_CAPABILITIES", "设备能力响应无效或超出大小限制"},
    {"HTTP_REJECTED", "能力读取失败；重定向与非成功响应已拒绝"},
}};

constexpr std::string_view kGeneric = "本地设备操作失败；未自动重试";

}  // namespace

LanError lan_error(std::string_view code) {
    for (const auto& [c, m] : kMessages)
        if (c.size() == code.size() && c == code) return {std::string(code), std::string(m)};
    return {std::string(code), std::string(kGeneric)};
}

Json write_lan_error(const LanError& error) {
    Json out = Json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    return out;
}

}  // namespace quillora::core::lan
