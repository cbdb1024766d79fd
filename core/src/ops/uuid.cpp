/*
 * Converts UUIDs between text and 16 bytes. Parsing picks the form by length alone, strips any
 * wrapping and hands the digits to one shared reader. The version checks build on that parse, and
 * the canonical check also formats the bytes again to compare texts.
 */
#include "core/src/ops/uuid.h"

#include <uuid/uuid.h>

#include "platform/hex.h"

namespace quillora::core::ops {

namespace {

// Does no bounds checks of its own: text must hold exactly 32 characters, or 36 when hyphenated,
// which parse_uuid ensures by length.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    Uuid out{};
    std::size_t pos = 0;
    for (std::size_t byte = 0; byte < out.size(); ++byte) {
        // Hyphens come before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23.
        if (hyphenated && (byte == 4 || byte == 6 || byte == 8 || byte == 10)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int hi = platform::hex_digit_value(text[pos]);
        const int lo = platform::hex_digit_value(text[pos + 1]);
        // A hyphen anywhere else fails here, since it is read as a digit.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[byte] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return out;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_digits(text, false);
        case 36:
            return parse_digits(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        case 45:
            if (!text.starts_with("urn:uuid:")) return std::nullopt;
            // The prefix is 9 characters, so 45 - 9 leaves the 36 of the hyphenated form; its case
            // must match.
            return parse_digits(text.substr(9), true);
        default:
            return std::nullopt;
    }
}

std::string format_uuid(const Uuid& u) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[u[i] >> 4]);
        out.push_back(kDigits[u[i] & 0xF]);
    }
    return out;
}

bool is_uuid_v4(std::string_view text) {
    const auto u = parse_uuid(text);
    return u && uuid_version(*u) == 4;
}

bool is_canonical_uuid_v4(std::string_view text) {
    const auto u = parse_uuid(text);
    // The round trip turns away upper-case digits, braces, the urn prefix and missing hyphens.
    return u && uuid_version(*u) == 4 && format_uuid(*u) == text;
}

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    Uuid u;
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = raw[i];
    // libuuid already writes version 4 and the RFC variant; stated here so the texts always pass.
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
    return format_uuid(u);
}

}  // namespace quillora::core::ops
