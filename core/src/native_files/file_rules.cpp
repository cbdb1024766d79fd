/*
 * Decides which names, contents and paths the file commands accept, as plain functions of their
 * arguments with no shared state, so several threads can run the csv checks side by side. Names
 * are walked one code point at a time, so malformed UTF-8 is noticed on the way. A csv check over
 * chunks combines the two cut functions with the same content rule that judges a whole document. A
 * refusal comes back as false or an empty optional, and the caller picks the message.
 */
#include "core/src/native_files/file_rules.h"

#include <algorithm>
#include <cstring>

#include "core/src/ops/text.h"

namespace quillora::core::files {

namespace {

// Takes a code point, not a byte: 0x80 to 0x9F also occur as bytes inside ordinary characters,
// such as the second byte of "É" (C3 89).
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_reserved_stem(std::string_view name) {
    // The stem ends at the first dot, so "con.tar.pdf" gives "CON" and is refused, while
    // "COM10.pdf" gives five characters and passes.
    const std::string stem = ops::ascii_uppercase_copy(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

bool is_forbidden_name_char(char32_t c) {
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

bool validate_save_file_name(std::string_view name, SaveKind kind) {
    if (name.size() > kMaxSaveNameBytes) return false;
    // An empty name has no dot and returns here, which keeps front() and back() from being called
    // on an empty view.
    if (name.find('.') == std::string_view::npos || name.front() == '.') return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    if (is_reserved_stem(name)) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto c = ops::next_code_point(name, pos);
        // next_code_point moves pos forward itself; no value means malformed UTF-8, which refuses
        // the name.
        if (!c || is_control(*c) || is_forbidden_name_char(*c)) return false;
    }
    // The dot belongs to the suffix, so "a.xpdf" is not taken for a pdf.
    const std::string suffix = "." + std::string(save_kind_text(kind));
    return ops::ascii_lowercase_copy(name).ends_with(suffix);
}

std::optional<SaveKind> read_save_kind(const Json& value) {
    const auto from_text = [](std::string_view t) -> std::optional<SaveKind> {
        if (t == "pdf") return SaveKind::Pdf;
        if (t == "csv") return SaveKind::Csv;
        return std::nullopt;
    };
    if (value.is_string()) return from_text(value.get_ref<const std::string&>());
    // Accepts the form {"pdf": null}; the size check comes first so that begin() points at a real
    // entry.
    if (value.is_object() && value.size() == 1) {
        const auto only = value.begin();
        if (only.value().is_null()) return from_text(only.key());
    }
    return std::nullopt;
}

bool content_is_valid(std::span<const std::uint8_t> bytes, SaveKind kind) {
    if (kind == SaveKind::Csv) {
        // An empty span may carry no pointer at all, which memchr must never see.
        if (bytes.empty()) return true;
        // A zero byte is valid UTF-8, so it needs its own search.
        return std::memchr(bytes.data(), 0, bytes.size()) == nullptr && ops::is_valid_utf8(bytes);
    }
    static constexpr std::string_view kHead = "%PDF-";
    static constexpr std::string_view kEof = "%%EOF";
    if (bytes.size() < kHead.size() || std::memcmp(bytes.data(), kHead.data(), kHead.size()) != 0)
        return false;
    // The marker must end at some e with e >= length - 2047; those end positions only, from the back.
    const std::size_t len = bytes.size();
    // With 5,000 bytes the lowest end is 2,953, so the earliest accepted marker starts at 2,948.
    // Up to 2,047 bytes the bound is 0, and the loop's kEof.size() condition alone keeps the
    // subtraction inside the buffer.
    const std::size_t lowest_end = len > kPdfEofWindow - 1 ? len - (kPdfEofWindow - 1) : 0;
    for (std::size_t end = len; end >= kEof.size() && end >= lowest_end; --end) {
        if (std::memcmp(bytes.data() + end - kEof.size(), kEof.data(), kEof.size()) == 0) return true;
    }
    return false;
}

namespace {
bool continues_character(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}
}  // namespace

std::size_t csv_piece_start(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Nothing precedes the first byte, so a stray continuation byte there must stay in the piece
    // and fail the check.
    if (at == 0) return 0;
    const std::size_t last = std::min(at + 4, bytes.size());
    for (std::size_t p = at; p < last; ++p)
        if (!continues_character(bytes[p])) return p;
    // The rest is a few bytes of a character that began before: the bytes between two pieces.
    return last == bytes.size() ? last : at;
}

std::size_t csv_piece_end(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at >= bytes.size()) return bytes.size();
    // Looks back from the cut without reading past it, so the last character goes to the
    // in-between piece even when it is complete. If "é" (C3 A9) straddles the cut, this returns at
    // - 1 and csv_piece_start returns at + 1. Needs at to be 4 or more, because at - 4 is
    // unsigned.
    for (std::size_t p = at; p > at - 4; --p)
        if (!continues_character(bytes[p - 1])) return p - 1;
    return at - 4;
}

bool csv_is_valid_in_chunks(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    bool ok = true;
    // The at == 0 condition gives an empty document one round too.
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += chunk) {
        const std::size_t next = std::min(at + chunk, bytes.size());
        // The start moves at most 3 bytes forward and the end at most 4 back, so a chunk of 8 or
        // more keeps from <= to.
        const std::size_t from = csv_piece_start(bytes, at), to = csv_piece_end(bytes, next);
        // The check stands left of && so that each piece is still examined after an earlier one
        // failed.
        ok = content_is_valid(bytes.subspan(from, to - from), SaveKind::Csv) && ok;
        if (next < bytes.size()) {
            const std::size_t after = csv_piece_start(bytes, next);
            ok = content_is_valid(bytes.subspan(to, after - to), SaveKind::Csv) && ok;
        }
        if (next == bytes.size()) break;
    }
    return ok;
}

std::optional<ImageKind> sniff_image_kind(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0)
        return ImageKind{"image/png", "png"};
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind{"image/jpeg", "jpg"};
    // Bytes 4 to 7 are not compared; the second tag fills bytes 8 to 11, hence at least 12 bytes.
    if (b.size() > 11 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
        return ImageKind{"image/webp", "webp"};
    return std::nullopt;
}

std::optional<std::string> file_stem(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "/" || name == ".") return std::nullopt;
    // Must come before the dot search, which would cut ".." down to ".".
    if (name == "..") return std::string(name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string image_display_name(std::string_view stem, std::size_t position, std::string_view extension) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < stem.size() && chars < kMaxDisplayStemChars;) {
        const std::size_t start = pos;
        const auto c = ops::next_code_point(stem, pos);
        if (!c) break;  // stems are checked for UTF-8 before they get here
        // Dropped characters do not count towards the 64, since chars grows only for kept ones.
        if (is_control(*c) || is_forbidden_name_char(*c)) continue;
        kept.append(stem.substr(start, pos - start));
        ++chars;
    }
    const auto trim = [](char c) { return c == '.' || c == ' '; };
    // Trimming follows the cut, so a space left at the end by the cut goes too. A stem of ":..:"
    // ends up empty and, at position 3 with "png", becomes "Quillora-3.png".
    std::size_t first = 0, last = kept.size();
    while (first < last && trim(kept[first])) ++first;
    while (last > first && trim(kept[last - 1])) --last;
    kept = kept.substr(first, last - first);
    if (kept.empty()) kept = "Quillora-" + std::to_string(position);
    return kept + "." + std::string(extension);
}

std::optional<std::string> local_path_of(std::string_view answer) {
    // A plain path is not percent-decoded: "/a%20b" keeps its percent sign.
    if (answer.starts_with("/")) return std::string(answer);
    constexpr std::string_view kScheme = "file://";
    if (!answer.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = answer.substr(kScheme.size());
    // Only the local host: "file:///path" or "file://localhost/path".
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with("/")) return std::nullopt;
    // Tested before decoding, so a literal question mark written as %3F is still accepted in a
    // name.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            out.push_back(rest[i]);
            continue;
        }
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both digits must exist: a trailing "%4" is refused, while "%20" as the last three
        // characters passes.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi << 4 | lo);
        // A zero byte would end the path early wherever it is used as a C string.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        i += 2;
    }
    return out;
}

}  // namespace quillora::core::files
