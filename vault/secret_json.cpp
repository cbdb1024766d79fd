/*
 * Reads JSON strictly with one cursor, pos_, and escapes text for writing into a secret buffer.
 * decode_string sends each decoded byte to a sink, so the same rules serve an ordinary string and
 * a SecretBuffer; string_body_length runs first to find the closing quote and bound the size.
 * read_members walks a whole record and calls back for its values. A failed read may leave the
 * cursor moved, so the caller has to give up on the text.
 */
#include "vault/secret_json.h"

#include <array>
#include <optional>

#include "platform/hex.h"
#include "platform/utf8.h"

namespace quillora::vault::json {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s) {
    // length goes in as position 0 and comes out as the position after the sequence, which is its
    // length.
    std::size_t length = 0;
    return platform::utf8::next_code_point(s, length) ? length : 0;
}

// cp must be a Unicode scalar value, which decode_string sees to. The lead byte goes first, and a
// refusal by the sink stops the rest: U+20AC gives E2 82 AC.
template <class Sink>
bool put_code_point(Sink& sink, std::uint32_t cp) {
    if (cp < 0x80) return sink(static_cast<unsigned char>(cp));
    if (cp < 0x800) {
        return sink(static_cast<unsigned char>(0xC0 | (cp >> 6))) &&
               sink(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
    if (cp < 0x10000) {
        return sink(static_cast<unsigned char>(0xE0 | (cp >> 12))) &&
               sink(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F))) &&
               sink(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
    return sink(static_cast<unsigned char>(0xF0 | (cp >> 18))) &&
           sink(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F))) &&
           sink(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F))) &&
           sink(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
}

}  // namespace

void Reader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// On a mismatch only white space has been passed, so alternatives can be tried in turn, as
// read_members does with "[" and "{".
bool Reader::consume(char c) {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

// Compares a prefix only: asked for null, it also matches nullable and leaves the cursor at
// "able".
bool Reader::consume_word(std::string_view word) {
    skip_ws();
    if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        return true;
    }
    return false;
}

bool Reader::at_end() {
    skip_ws();
    return pos_ == text_.size();
}

bool Reader::next_is(char c) {
    skip_ws();
    return pos_ < text_.size() && text_[pos_] == c;
}

// Counts raw bytes, escapes undecoded, without moving the cursor. npos means there is no opening
// quote here or no closing one.
std::size_t Reader::string_body_length() const {
    if (pos_ >= text_.size() || text_[pos_] != '"') return npos;
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
        if (text_[i] == '\\') {
            // Steps over the escaped character, so an escaped quote does not end the string.
            ++i;
        } else if (text_[i] == '"') {
            return i - pos_ - 1;
        }
    }
    return npos;
}

// Callers must first check, through string_body_length, that the cursor is at an opening quote. On
// failure the sink may already have received part of the string.
template <class Sink>
bool Reader::decode_string(Sink& sink) {
    ++pos_;  // the opening quote
    const auto read_hex4 = [&](std::uint32_t& out) {
        // pos_ is at most size() here, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = platform::hex_digit_value(text_[pos_++]);
            if (h < 0) return false;
            out = (out << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    };
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        // JSON allows these control characters only as escapes.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            // The whole sequence is validated before its first byte reaches the sink.
            const std::size_t n = utf8_sequence(text_.substr(pos_));
            if (n == 0) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (!sink(static_cast<unsigned char>(text_[pos_ + i]))) return false;
            pos_ += n;
            continue;
        }
        if (++pos_ >= text_.size()) return false;
        const char e = text_[pos_++];
        unsigned char simple = 0;
        switch (e) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a trailing surrogate alone
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    // A leading surrogate is half a character, so the other half must follow at
                    // once as a second escape.
                    if (text_.substr(pos_, 2) != "\\u") return false;
                    pos_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (!put_code_point(sink, cp)) return false;
                // Skips the shared sink call below, which serves the one-byte escapes.
                continue;
            }
            default:
                return false;
        }
        if (!sink(simple)) return false;
    }
    return false;
}

bool Reader::read_string(std::string& out) {
    skip_ws();
    const std::size_t body = string_body_length();
    if (body == npos) return false;
    // From here on a failure leaves out with only the part decoded so far.
    out.clear();
    out.reserve(body);
    auto sink = [&out](unsigned char c) {
        out.push_back(static_cast<char>(c));
        return true;
    };
    return decode_string(sink);
}

bool Reader::read_secret_string(platform::SecretBuffer& out) {
    skip_ws();
    const std::size_t body = string_body_length();
    if (body == npos) return false;
    // Decoding never lengthens a string, so the buffer never has to grow.
    platform::SecretBuffer buffer(body);
    auto sink = [&buffer](unsigned char c) { return buffer.push_back(c); };
    if (!decode_string(sink)) return false;
    // Handed over only after full success, so a failed read leaves out as it was.
    out = std::move(buffer);
    return true;
}

bool Reader::read_unsigned(std::uint64_t max, std::uint64_t& out) {
    skip_ws();
    if (pos_ >= text_.size()) return false;
    const auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    if (!digit(pos_)) return false;  // a sign or anything but a number
    std::uint64_t value = 0;
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit(pos_)) return false;  // no leading zeros in JSON
    } else {
        while (digit(pos_)) {
            const std::uint64_t d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, since unsigned overflow would wrap silently. At
            // 1844674407370955161 a next digit of 5 just fits and 6 is refused.
            if (value > (UINT64_MAX - d) / 10) return false;
            value = value * 10 + d;
            ++pos_;
        }
    }
    // 1.0 and 1e3 are refused although their values are whole.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
    if (value > max) return false;
    out = value;
    return true;
}

// Accepts an array with the values in the order of names, or an object with every name exactly
// once in any order. member must consume its value. It may have run for some values before a false
// answer, so its results count only when this returns true.
bool read_members(Reader& reader, std::span<const std::string_view> names,
                  const std::function<bool(std::size_t, Reader&)>& member) {
    if (reader.consume('[')) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0 && !reader.consume(',')) return false;
            if (!member(i, reader)) return false;
        }
        return reader.consume(']');
    }
    if (!reader.consume('{')) return false;
    std::array<bool, 8> seen{};
    // seen has eight slots, so the object form refuses a longer list of names; the array form has
    // no such limit.
    if (names.size() > seen.size()) return false;
    std::size_t count = 0;
    if (!reader.consume('}')) {
        std::string key;
        do {
            if (!reader.read_string(key) || !reader.consume(':')) return false;
            std::size_t index = names.size();
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == key) index = i;
            if (index == names.size() || seen[index]) return false;  // unknown or repeated
            seen[index] = true;
            ++count;
            if (!member(index, reader)) return false;
        } while (reader.consume(','));
        if (!reader.consume('}')) return false;
    }
    // Unknown and repeated keys were refused above, so equal counts mean that no name is missing.
    return count == names.size();
}

// Writes no surrounding quotes. On false, the text before the refused piece is already in out.
bool append_escaped(platform::SecretBuffer& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char ch : text) {
        // Where char is signed, bytes of 0x80 and above would be negative and be taken for control
        // characters below.
        const auto c = static_cast<unsigned char>(ch);
        bool ok = true;
        switch (c) {
            case '"':
                ok = out.append("\\\"");
                break;
            case '\\':
                ok = out.append("\\\\");
                break;
            case '\b':
                ok = out.append("\\b");
                break;
            case '\f':
                ok = out.append("\\f");
                break;
            case '\n':
                ok = out.append("\\n");
                break;
            case '\r':
                ok = out.append("\\r");
                break;
            case '\t':
                ok = out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    ok = out.append(std::string_view(esc, sizeof esc));
                } else {
                    // DEL and bytes of 0x80 and above pass unchanged, with no check that they form
                    // valid UTF-8.
                    ok = out.push_back(c);
                }
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace quillora::vault::json
