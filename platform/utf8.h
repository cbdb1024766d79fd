// The one strict UTF-8 reader of the program (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF): the save check, the argument readers, the vault and the transport use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillora::platform::utf8 {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Decodes the code point at `pos` and moves `pos` past it; nothing (pos unchanged) when the bytes
// there are not a well-formed UTF-8 sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

}  // namespace quillora::platform::utf8
