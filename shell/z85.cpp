/*
 * Turns bytes into Z85 text and back, four bytes to five characters, with both directions driven
 * by one alphabet string so that they agree on every digit. A wrong length, a foreign character or
 * an oversized group yields nullopt, not partial output; empty input yields an empty result.
 */
#include "shell/z85.h"

#include <array>

namespace quillora::shell {
namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> decode_table() {
    std::array<int, 256> t{};
    // Marks bytes outside the alphabet; a table left at zero would read them as the digit '0'.
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = int(i);
    return t;
}
constexpr auto kDecode = decode_table();
}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                              (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
        char group[5];
        // The remainder gives the lowest digit first, so the group fills from its end: 86 becomes
        // 00011.
        for (int d = 4; d >= 0; --d) {
            group[d] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        std::uint64_t value = 0;
        for (std::size_t d = 0; d < 5; ++d) {
            const int digit = kDecode[static_cast<unsigned char>(text[i + d])];
            if (digit < 0) return std::nullopt;
            value = value * 85 + std::uint64_t(digit);
        }
        // Five digits reach 85^5 - 1 = 4,437,053,124, beyond 32 bits; the casts below would
        // silently drop the excess.
        if (value > 0xFFFFFFFFull) return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
    }
    return out;
}

}  // namespace quillora::shell
