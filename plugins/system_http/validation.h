// The plugin's checks of a page request before anything is registered or handed to the transport:
// a pure function of the request, the caller's role and the command's largest timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/system_http/codes.h"
#include "plugins/system_http/wire.h"

namespace quillora::plugins::system_http {

// 36 bytes in the hyphenated 8-4-4-4-12 form, hexadecimal digits of either case, not the nil UUID.
bool is_valid_request_id(std::string_view id);

std::string ascii_lowercase_copy(std::string_view text);

// Nothing when the request may go to the API origin, else kInvalidRequest.
std::optional<Code> validate_request(const Request& request, std::string_view role,
                                     std::uint64_t max_timeout_ms);

}  // namespace quillora::plugins::system_http
