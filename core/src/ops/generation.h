// Generations of file operations: the decimal text of a 64-bit counter that starts at 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::core::ops {

// 1 to 20 ASCII digits, the first not "0", whose value fits in 64 bits.
std::optional<std::uint64_t> parse_generation(std::string_view text);

inline std::string format_generation(std::uint64_t generation) {
    return std::to_string(generation);
}

}  // namespace quillora::core::ops
