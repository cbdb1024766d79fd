// The seven answers of the system HTTP plugin, sent to the page exactly as written.
#pragma once

#include <string_view>

namespace quillora::plugins::system_http {

inline constexpr std::string_view kInvalidRequest = "SYSTEM_HTTP_INVALID_REQUEST";
inline constexpr std::string_view kTimeout = "SYSTEM_HTTP_TIMEOUT";
inline constexpr std::string_view kCancelled = "SYSTEM_HTTP_CANCELLED";
inline constexpr std::string_view kRedirect = "SYSTEM_HTTP_REDIRECT";
inline constexpr std::string_view kImageTooLarge = "SYSTEM_HTTP_IMAGE_TOO_LARGE";
inline constexpr std::string_view kNetwork = "SYSTEM_HTTP_NETWORK";
inline constexpr std::string_view kInvalidResponse = "SYSTEM_HTTP_INVALID_RESPONSE";

using Code = std::string_view;  // always one of the constants above

}  // namespace quillora::plugins::system_http
