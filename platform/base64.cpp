#include "platform/base64.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <future>
#include <system_error>

namespace quillora::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    return t;
}
constexpr auto kTable = make_table();

// Decoding tables for the four places of a group, each symbol's six bits already shifted to where
// they land in the three output bytes (as a little-endian word), so a group is four loads and three
// ORs. A bad symbol sets bit 24, which no good one reaches.
static_assert(std::endian::native == std::endian::little, "the place tables are little-endian words");
constexpr std::uint32_t kBadSymbol = 0x01FF'FFFF;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_place_tables() {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (std::size_t c = 0; c < 256; ++c) {
        const std::int32_t v = kTable[c];
        if (v < 0) {
            for (auto& place : t) place[c] = kBadSymbol;
            continue;
        }
        const auto u = std::uint32_t(v);
        t[0][c] = u << 2;
        t[1][c] = (u >> 4) | ((u & 0xF) << 12);
        t[2][c] = ((u >> 2) << 8) | ((u & 0x3) << 22);
        t[3][c] = u << 16;
    }
    return t;
}
constexpr auto kPlace = make_place_tables();

// Decodes `groups` full groups of four symbols (no padding) into exactly 3 * groups bytes; false if
// any symbol is outside the alphabet.
bool decode_full_groups_scalar(const unsigned char* in, std::size_t groups, std::uint8_t* o) {
    std::uint32_t bad = 0;
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
        const std::uint32_t w = kPlace[0][in[0]] | kPlace[1][in[1]] | kPlace[2][in[2]] | kPlace[3][in[3]];
        bad |= w;
        o[0] = std::uint8_t(w);
        o[1] = std::uint8_t(w >> 8);
        o[2] = std::uint8_t(w >> 16);
    }
    return (bad & 0xFF00'0000) == 0;
}

// The same with AVX2, 32 symbols to 24 bytes a step (the vector method of Muła and Lemire, "Faster
// Base64 encoding and decoding using AVX2 instructions", 2018): classify each symbol by its two
// nibbles, add the offset its range needs, and pack the four 6-bit values of each group. Each step
// stores 32 bytes, so it stops while 8 bytes of its own output remain ahead; the scalar loop ends
// the job.
__attribute__((target("avx2"))) bool decode_full_groups_avx2(const unsigned char* in, std::size_t groups,
                                                             std::uint8_t* o) {
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                            0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                            0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                              19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                                  1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    __m256i bad = _mm256_setzero_si256();
    std::size_t g = 0;
    // 8 groups a step; the 32-byte store reaches 8 bytes past the 24 it fills, which at least three
    // further groups own.
    for (; g + 8 + 3 <= groups; g += 8, in += 32, o += 24) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), nibble);
        const __m256i lo_nibbles = _mm256_and_si256(str, nibble);
        const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
        const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
        bad = _mm256_or_si256(bad, _mm256_and_si256(lo, hi));
        const __m256i is_slash = _mm256_cmpeq_epi8(str, slash);
        const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
        str = _mm256_add_epi8(str, roll);
        const __m256i ab_bc = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
        __m256i out = _mm256_madd_epi16(ab_bc, _mm256_set1_epi32(0x00011000));
        out = _mm256_shuffle_epi8(out, pack_shuffle);
        out = _mm256_permutevar8x32_epi32(out, pack_lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), out);
    }
    if (!_mm256_testz_si256(bad, bad)) return false;
    return decode_full_groups_scalar(in, groups - g, o);
}

bool decode_full_groups(const unsigned char* in, std::size_t groups, std::uint8_t* o) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? decode_full_groups_avx2(in, groups, o) : decode_full_groups_scalar(in, groups, o);
}

// Large texts (a document of tens of MiB) in up to four slices at once: the slices write disjoint
// bytes, and each thread also takes the first-touch page faults of its own part of the output.
// Where no thread can be had, this thread decodes the rest.
bool decode_full_groups_in_slices(const unsigned char* in, std::size_t groups, std::uint8_t* o) {
    constexpr std::size_t kSliceGroups = std::size_t{1} << 18;  // 1 MiB of text
    constexpr std::size_t kMaxSlices = 4;
    const std::size_t slices = std::min(kMaxSlices, groups / kSliceGroups);
    if (slices < 2) return decode_full_groups(in, groups, o);
    const std::size_t per = groups / slices;
    const auto first = [&](std::size_t k) { return k * per; };
    const auto count = [&](std::size_t k) { return k + 1 == slices ? groups - k * per : per; };
    std::vector<std::future<bool>> others;
    try {
        for (std::size_t k = 1; k < slices; ++k)
            others.push_back(std::async(std::launch::async, decode_full_groups, in + first(k) * 4, count(k),
                                        o + first(k) * 3));
    } catch (const std::system_error&) {
    }
    bool ok = decode_full_groups(in, count(0), o);
    for (std::size_t k = others.size() + 1; k < slices; ++k)
        ok = decode_full_groups(in + first(k) * 4, count(k), o + first(k) * 3) && ok;
    for (auto& other : others) ok = other.get() && ok;
    return ok;
}

}  // namespace

void base64_encode_into_scalar(std::span<const std::uint8_t> bytes, char* o) {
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
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

namespace {

// 24 bytes to 32 symbols a step (the same paper's encoder): each 128-bit lane takes 12 bytes, spreads
// each group of three over a 32-bit word, cuts the four 6-bit values out with two multiplies, and
// maps each value to its symbol by adding the offset of its range. The second load reads 4 bytes
// past the 24 a step takes, so the loop stops while at least 4 more remain; the scalar loop ends
// the job.
__attribute__((target("avx2"))) void encode_avx2(const std::uint8_t* in, std::size_t size, char* o) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4,
                                            3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8(
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + 28 <= size; i += 24, o += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i words =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        // Values a and c of each word, then b and d, each in its own byte.
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0FC0FC00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003F03F0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(ac, bd);
        // The range of each value, as an index into `offsets`: 0 for a-z (26..51), 1..11 for the
        // digits, '+' and '/' (52..63), 13 for A-Z (0..25).
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        const __m256i symbols = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), symbols);
    }
    base64_encode_into_scalar({in + i, size - i}, o);
}

}  // namespace

bool base64_encode_into_avx2(std::span<const std::uint8_t> bytes, char* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2) return false;
    encode_avx2(bytes.data(), bytes.size(), out);
    return true;
}

void base64_encode_into(std::span<const std::uint8_t> bytes, char* out) {
    if (bytes.size() < 28 || !base64_encode_into_avx2(bytes, out)) base64_encode_into_scalar(bytes, out);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64_encoded_size(bytes.size()), '\0');
    base64_encode_into(bytes, out.data());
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
    if (!base64_decode_into(text, out)) return std::nullopt;
    return out;
}

bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    const auto size = base64_decoded_size(text);
    if (!size || *size != out.size()) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    // Every group but the last is four symbols and no padding: decode it without branches, and
    // check all of them at once.
    const std::size_t full = text.size() / 4 - 1;
    if (!decode_full_groups_in_slices(in, full, o)) return false;
    in += full * 4;
    o += full * 3;

    // The last group: padding only in its last two places, and only at the end.
    std::int32_t v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
        if (in[k] == '=') {
            if (k < 2) return false;
            v[k] = 0;
            ++pad;
        } else {
            if (pad > 0) return false;
            v[k] = kTable[in[k]];
            if (v[k] < 0) return false;
        }
    }
    // Canonical form: the bits below the last symbol must be zero.
    if (pad == 1 && (v[2] & 0x3)) return false;
    if (pad == 2 && (v[1] & 0xF)) return false;
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    *o++ = std::uint8_t(n >> 16);
    if (pad < 2) *o++ = std::uint8_t(n >> 8);
    if (pad < 1) *o++ = std::uint8_t(n);
    return true;
}

}  // namespace quillora::platform
