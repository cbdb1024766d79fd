// The system HTTP plugin's answers: the one list of codes (transport/system_http_codes.h) under the
// plugin's names.
#pragma once

#include <string_view>

#include "transport/system_http_codes.h"

namespace quillora::plugins::system_http {

using system_http_codes::kCancelled;
using system_http_codes::kImageTooLarge;
using system_http_codes::kInvalidRequest;
using system_http_codes::kInvalidResponse;
using system_http_codes::kNetwork;
using system_http_codes::kRedirect;
using system_http_codes::kTimeout;

using Code = std::string_view;  // always one of the constants above

}  // namespace quillora::plugins::system_http
