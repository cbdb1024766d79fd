#include "plugins/system_http/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/huge_pages.h"
#include "platform/utf8.h"

namespace quillora::plugins::system_http {
namespace {

// A run of plain text this long (a body's Base64 text) gets its room before the copy.
constexpr std::size_t kLargeRun = std::size_t{4} << 20;

class Reader {
  public:
    Reader(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

    std::optional<Json> document() {
        Json value;
        if (!parse_value(value, 0)) return std::nullopt;
        skip_space();
        // A valid value followed by anything but whitespace fails here, as in "1 2".
        if (p_ != s_.size()) return std::nullopt;
        return value;
    }

  private:
    void skip_space() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }
    // substr clips at the end of the text, so a cut-off "tru" compares unequal instead of reading
    // past it. The next character is not checked: "truex" passes here and fails in the caller,
    // which expects a separator or the end.
    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // `depth` counts the containers already open around this value. With max_depth 2, "[[1]]"
    // passes, while "[[[" fails at the third bracket before its contents are read; with 0 only
    // scalars pass.
    bool parse_value(Json& out, std::size_t depth) {
        skip_space();
        if (p_ >= s_.size()) return false;
        switch (s_[p_]) {
            case '{':
                return parse_object(out, depth + 1);
            case '[':
                return parse_array(out, depth + 1);
            case '"': {
                std::string text;
                if (!parse_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                // Any other character ends up here, and parse_number refuses it unless it starts
                // with '-' or a digit.
                return parse_number(out);
        }
    }

    bool parse_object(Json& out, std::size_t depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::object();
        skip_space();
        // The empty object is handled before the loop because each pass demands a key. For the
        // same reason a trailing comma fails: after it, '}' is not a quote.
        if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
        for (;;) {
            skip_space();
            std::string key;
            if (p_ >= s_.size() || s_[p_] != '"' || !parse_string(key)) return false;
            skip_space();
            if (p_ >= s_.size() || s_[p_++] != ':') return false;
            Json value;
            if (!parse_value(value, depth)) return false;
            // A repeated name overwrites the earlier value, so {"a":1,"a":2} yields 2.
            out[key] = std::move(value);
            skip_space();
            if (p_ >= s_.size()) return false;
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            return s_[p_++] == '}';
        }
    }

    bool parse_array(Json& out, std::size_t depth) {
        if (depth > max_depth_) return false;
        ++p_;
        out = Json::array();
        skip_space();
        if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
        for (;;) {
            Json value;
            // After a comma a value must follow, so "[1,]" fails when parse_number meets ']'.
            if (!parse_value(value, depth)) return false;
            out.push_back(std::move(value));
            skip_space();
            if (p_ >= s_.size()) return false;
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            return s_[p_++] == ']';
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool read_hex4(std::uint32_t& v) {
        if (p_ + 4 > s_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex(s_[p_ + i]);
            if (d < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return true;
    }
    // One well-formed UTF-8 sequence at p_; advances past it.
    bool utf8_sequence() { return platform::utf8::next_code_point(s_, p_).has_value(); }

    bool parse_string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            // Plain ASCII runs are copied in one piece.
            const std::size_t start = p_;
            // Blocks without a special byte are skipped whole (long Base64 texts are the rule).
            constexpr std::size_t kBlock = 64;
            while (p_ + kBlock <= s_.size()) {
                unsigned char special = 0;
                for (std::size_t i = 0; i < kBlock; ++i) {
                    const auto c = static_cast<unsigned char>(s_[p_ + i]);
                    special |=
                        static_cast<unsigned char>((c == '"') | (c == '\\') | (c < 0x20) | (c >= 0x80));
                }
                if (special != 0) break;
                p_ += kBlock;
            }
            while (p_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[p_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (const std::size_t run = p_ - start; run >= kLargeRun) {
                out.reserve(out.size() + run);
                platform::advise_huge_pages(out.data(), out.capacity());
            }
            out.append(s_.substr(start, p_ - start));
            if (p_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t seq = p_;
                if (!utf8_sequence()) return false;
                out.append(s_.substr(seq, p_ - seq));
                continue;
            }
            // An escape.
            if (++p_ >= s_.size()) return false;
            const char e = s_[p_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (s_.substr(p_, 2) != "\\u") return false;
                        p_ += 2;
                        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    platform::utf8::append_code_point(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    bool parse_number(Json& out) {
        const std::size_t start = p_;
        auto digits = [&] {
            const std::size_t d = p_;
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
            return p_ - d;
        };
        if (p_ < s_.size() && s_[p_] == '-') ++p_;
        const std::size_t int_start = p_;
        const std::size_t int_digits = digits();
        // A lone "-" has no digits, and "01" has a leading zero; "0" and "0.5" pass.
        if (int_digits == 0 || (int_digits > 1 && s_[int_start] == '0')) return false;
        bool integral = true;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            if (digits() == 0) return false;
            integral = false;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (digits() == 0) return false;
            integral = false;
        }
        const std::string_view text = s_.substr(start, p_ - start);
        // Numbers without fraction or exponent stay exact 64-bit integers: signed with a minus,
        // otherwise unsigned. One that does not fit, such as 18446744073709551616, falls through
        // and becomes a double, which may round it.
        if (integral) {
            if (text.front() == '-') {
                std::int64_t v = 0;
                if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
        }
        const std::string copy(text);  // strtod needs a terminated text
        // strtod sets errno on a range error but never clears it, so a leftover value would be
        // misread.
        errno = 0;
        const double d = std::strtod(copy.c_str(), nullptr);
        // Only overflow fails, as with "1e999". Underflow may also report ERANGE, but its zero or
        // tiny result is kept.
        if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL)) return false;
        out = d;
        return true;
    }

    std::string_view s_;
    std::size_t p_ = 0;
    std::size_t max_depth_;
};

}  // namespace

std::optional<Json> read_json(std::string_view text, std::size_t max_depth) {
    return Reader(text, max_depth).document();
}

}  // namespace quillora::plugins::system_http
