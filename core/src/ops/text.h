// Byte-wise text helpers: comparisons without normalisation, ASCII-only case changes and strict
// UTF-8 decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillora::core::ops {

// Same length and same bytes; no normalisation, case-sensitive.
inline bool strings_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && a == b;
}
inline bool strings_differ(std::string_view a, std::string_view b) {
    return !strings_equal(a, b);
}

// a to z become A to Z; every other byte (every byte of a multi-byte character too) is kept.
std::string ascii_uppercase_copy(std::string_view text);
std::string ascii_lowercase_copy(std::string_view text);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Decodes the code point at `pos` and moves `pos` past it; nothing (pos unchanged) when the bytes
// there are not a well-formed UTF-8 sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// First entry, from the front, whose `id` field is strings_equal to `id`.
template <class List>
auto find_entry_by_id(List& list, std::string_view id) -> decltype(&*list.begin()) {
    for (auto& entry : list)
        if (strings_equal(entry.operation_id, id)) return &entry;
    return nullptr;
}

}  // namespace quillora::core::ops
