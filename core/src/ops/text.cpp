/*
 * Shifts letters by the fixed distance between the ASCII cases on a copy, so no locale matters and
 * the length stays the same.
 */
#include "core/src/ops/text.h"

namespace quillora::core::ops {

std::string ascii_uppercase_copy(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ascii_lowercase_copy(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quillora::core::ops
