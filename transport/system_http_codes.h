// The one list of the system HTTP answers' error codes, sent to the page exactly as written. The
// transport ends transfers with six of them; the plugin adds the refusal of a request it will not
// send.
#pragma once

#include <string_view>

namespace quillora::system_http_codes {

inline constexpr std::string_view kInvalidRequest = "SYSTEM_HTTP_INVALID_REQUEST";
inline constexpr std::string_view kTimeout = "SYSTEM_HTTP_TIMEOUT";
inline constexpr std::string_view kCancelled = "SYSTEM_HTTP_CANCELLED";
inline constexpr std::string_view kRedirect = "SYSTEM_HTTP_REDIRECT";
inline constexpr std::string_view kImageTooLarge = "SYSTEM_HTTP_IMAGE_TOO_LARGE";
inline constexpr std::string_view kNetwork = "SYSTEM_HTTP_NETWORK";
inline constexpr std::string_view kInvalidResponse = "SYSTEM_HTTP_INVALID_RESPONSE";

}  // namespace quillora::system_http_codes
