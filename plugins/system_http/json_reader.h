// A strict JSON reader (RFC 8259) for what the transport hands back: whole values with a nesting
// limit and nothing but whitespace after them. Bodies arrive as long Base64 strings, so strings are
// scanned in bulk rather than character by character.
#pragma once

#include <optional>
#include <string_view>

#include "shell/json.h"

namespace quillora::plugins::system_http {

// Nothing when the text is not one JSON value, or nests deeper than `max_depth`.
std::optional<Json> read_json(std::string_view text, std::size_t max_depth);

}  // namespace quillora::plugins::system_http
