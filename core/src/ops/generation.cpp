/*
 * Reads a counter strictly, so each accepted value has exactly one text.
 */
#include "core/src/ops/generation.h"

#include <limits>

namespace quillora::core::ops {

std::optional<std::uint64_t> parse_generation(std::string_view text) {
    if (text.empty() || text.size() > 20 || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a 5 still fits,
        // while a 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quillora::core::ops
