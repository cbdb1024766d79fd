// Byte-wise text helpers: comparisons without normalisation, ASCII-only case changes and strict
// UTF-8 decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/utf8.h"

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

// Strict UTF-8, from the program's one reader.
using platform::utf8::is_valid_utf8;
using platform::utf8::next_code_point;

// First entry, from the front, whose `id` field is strings_equal to `id`.
template <class List>
auto find_entry_by_id(List& list, std::string_view id) -> decltype(&*list.begin()) {
    for (auto& entry : list)
        if (strings_equal(entry.operation_id, id)) return &entry;
    return nullptr;
}

}  // namespace quillora::core::ops
