#include "platform/base64.h"

#include <array>

namespace quillora::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const std::uint8_t* in = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return 0;
    std::size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    return text.size() / 4 * 3 - pad;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    const auto size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    if (text.empty()) return out;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    // Every group but the last is four symbols and no padding: decode it without branches, and
    // check all of them at once by OR-ing the table values (a bad symbol is -1, all bits set).
    const std::size_t full = text.size() / 4 - 1;
    std::int32_t bad = 0;
    for (std::size_t g = 0; g < full; ++g, in += 4, o += 3) {
        const std::int32_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
        bad |= a | b | c | d;
        const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) |
                                std::uint32_t(d);
        o[0] = std::uint8_t(n >> 16);
        o[1] = std::uint8_t(n >> 8);
        o[2] = std::uint8_t(n);
    }
    if (bad < 0) return std::nullopt;

    // The last group: padding only in its last two places, and only at the end.
    std::int32_t v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
        if (in[k] == '=') {
            if (k < 2) return std::nullopt;
            v[k] = 0;
            ++pad;
        } else {
            if (pad > 0) return std::nullopt;
            v[k] = kTable[in[k]];
            if (v[k] < 0) return std::nullopt;
        }
    }
    // Canonical form: the bits below the last symbol must be zero.
    if (pad == 1 && (v[2] & 0x3)) return std::nullopt;
    if (pad == 2 && (v[1] & 0xF)) return std::nullopt;
    const std::uint32_t n =
        (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    *o++ = std::uint8_t(n >> 16);
    if (pad < 2) *o++ = std::uint8_t(n >> 8);
    if (pad < 1) *o++ = std::uint8_t(n);
    return out;
}

}  // namespace quillora::platform
