// The page call's arguments read with simdjson: its first stage finds every token and checks the
// whole text's UTF-8 (and the control characters inside strings) at vector speed; the walk below
// takes each token with nlohmann's own rules, so the same texts are accepted, refused and built
// into the same values as by nlohmann's parser (call_frame.cpp keeps it, as the reference).
//
// Strings are decoded here, not by simdjson: a string without escapes (a save's 43 MB of Base64)
// is copied once, straight from the text into its value, and no copy of the text's content is left
// in the parser's buffers, which are released unwiped.
#include <errno.h>
#include <locale.h>
#include <simdjson.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hex.h"
#include "platform/utf8.h"
#include "shell/args.h"
#include "shell/call_frame.h"

namespace quillora::shell {
namespace {

namespace od = simdjson::ondemand;

static_assert(kJsonPadding == simdjson::SIMDJSON_PADDING);

enum class Outcome { Accepted, Refused, Unsupported };

bool json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && json_space(s.back())) s.remove_suffix(1);
    return s;
}

// The four hex digits at `p` (before `end`) as one UTF-16 unit, or -1.
long hex4(const char* p, const char* end) {
    if (end - p < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = platform::hex_digit_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// The body of a string literal, between its quotes: simdjson's first stage has already found its
// end and refused raw control characters and bad UTF-8 in it. Escapes follow nlohmann: the eight
// one-letter ones and \uXXXX, where a high surrogate must be followed by an escaped low one and a
// low one may not stand alone. `out` is null when only checking.
bool decode_string(const char* p, const char* end, std::string* out) {
    const char* escape = static_cast<const char*>(std::memchr(p, '\\', std::size_t(end - p)));
    if (escape == nullptr) {
        if (out) out->assign(p, end);
        return true;
    }
    if (out) out->reserve(std::size_t(end - p));
    while (escape != nullptr) {
        if (out) out->append(p, escape);
        p = escape + 1;
        if (p == end) return false;
        char c = *p++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'u': {
                const long unit = hex4(p, end);
                if (unit < 0) return false;
                p += 4;
                auto cp = unsigned(unit);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const long low = end - p >= 2 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2, end) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (unsigned(low) - 0xDC00);
                    p += 6;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                if (out) platform::utf8::append_code_point(*out, cp);
                escape = static_cast<const char*>(std::memchr(p, '\\', std::size_t(end - p)));
                continue;
            }
            default:
                return false;
        }
        if (out) *out += c;
        escape = static_cast<const char*>(std::memchr(p, '\\', std::size_t(end - p)));
    }
    if (out) out->append(p, end);
    return true;
}

locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// A number token as nlohmann reads it: the JSON grammar; without fraction or exponent an unsigned
// (no sign) or signed integer while it fits 64 bits, otherwise strtod's double, refused when it is
// not finite (1e400). "-0" stays the signed integer 0.
bool read_number(std::string_view t, Json* out) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    const bool negative = i < n && t[i] == '-';
    if (negative) ++i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
        return i > from;
    };
    if (i < n && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    bool integer = true;
    if (i < n && t[i] == '.') {
        integer = false;
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    if (i != n) return false;
    if (integer) {
        if (negative) {
            std::int64_t v = 0;
            if (std::from_chars(t.data(), t.data() + n, v).ec == std::errc()) {
                if (out) *out = Json(v);
                return true;
            }
        } else {
            std::uint64_t v = 0;
            if (std::from_chars(t.data(), t.data() + n, v).ec == std::errc()) {
                if (out) *out = Json(v);
                return true;
            }
        }
    }
    // strtod, in the C locale whatever the process's is, on a terminated copy of the token.
    const std::string token(t);
    const double v = ::strtod_l(token.c_str(), nullptr, c_locale());
    if (!std::isfinite(v)) return false;
    if (out) *out = Json(v);
    return true;
}

// Reads one value at a time; `out` is null when only checking.
class Walker {
  public:
    // `in_text`: where long strings of the document's object are noted instead of copied, their
    // offsets counted from `text`.
    Walker(std::size_t max_depth, const char* text, const char* text_end, std::vector<TextSpan>* in_text,
           std::size_t in_text_from)
        : max_depth_(max_depth),
          text_(text),
          text_end_(text_end),
          in_text_(in_text),
          in_text_from_(in_text_from) {}

    // A scalar's whole token (trailing spaces trimmed), or the opening bracket of an array or
    // object, which `open` then reads.
    bool scalar(std::string_view token, Json* out) {
        token = trim_end(token);
        if (token.empty()) return false;
        switch (token.front()) {
            case '"': {
                if (token.size() < 2 || token.back() != '"') return false;
                std::string s;
                if (!decode_string(token.data() + 1, token.data() + token.size() - 1, out ? &s : nullptr))
                    return false;
                if (out) *out = Json(std::move(s));
                return true;
            }
            case 't':
                return literal(token, "true", Json(true), out);
            case 'f':
                return literal(token, "false", Json(false), out);
            case 'n':
                return literal(token, "null", Json(nullptr), out);
            default:
                return read_number(token, out);
        }
    }

    bool value(od::value v, std::size_t depth, Json* out) {
        const std::string_view token = v.raw_json_token();
        if (token.empty()) return false;
        if (token.front() == '[') {
            od::array array;
            return !v.get_array().get(array) && read_array(array, depth + 1, out);
        }
        if (token.front() == '{') {
            od::object object;
            return !v.get_object().get(object) && read_object(object, depth + 1, out);
        }
        // A string is taken off the iterator here: left for it to skip, one followed by a colon
        // would pass for a key, and the skip would step over the colon and the value after it.
        if (token.front() == '"') {
            od::raw_json_string raw;
            if (v.get_raw_json_string().get(raw)) return false;
        }
        return scalar(token, out);
    }

    // `depth`: of the array itself, 1 for the document's own.
    bool read_array(od::array& array, std::size_t depth, Json* out) {
        if (depth > max_depth_) return false;
        if (out) *out = Json::array();
        for (auto element : array) {
            od::value v;
            if (std::move(element).get(v)) return false;
            if (out) {
                Json item;
                if (!value(v, depth, &item)) return false;
                out->push_back(std::move(item));
            } else if (!value(v, depth, nullptr)) {
                return false;
            }
        }
        return true;
    }

    bool read_object(od::object& object, std::size_t depth, Json* out) {
        if (depth > max_depth_) return false;
        if (out) *out = Json::object();
        for (auto member : object) {
            od::field field;
            if (std::move(member).get(field)) return false;
            // The key's body runs to its closing quote, which the first stage has seen.
            const char* key = field.key().raw();
            const char* key_end = key;
            while (key_end < text_end_ && *key_end != '"') key_end += *key_end == '\\' ? 2 : 1;
            if (key_end >= text_end_) return false;
            std::string name;
            if (!decode_string(key, key_end, out ? &name : nullptr)) return false;
            if (out) {
                Json item;
                // A long string without escapes is the text's bytes as they are (the first stage
                // has checked them): noted, not copied.
                if (const auto span = depth == 1 ? long_plain_string(field.value()) : std::nullopt) {
                    forget_in_text(name);
                    in_text_->push_back({name, std::size_t(span->data() - text_), span->size()});
                } else if (!value(field.value(), depth, &item)) {
                    return false;
                } else if (depth == 1) {
                    forget_in_text(name);
                }
                // As nlohmann's builder does: a repeated key keeps its first place, takes the last value.
                (*out)[name] = std::move(item);
            } else if (!value(field.value(), depth, nullptr)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::optional<std::string_view> long_plain_string(od::value& v) {
        if (in_text_ == nullptr) return std::nullopt;
        const std::string_view token = trim_end(v.raw_json_token());
        if (token.size() < in_text_from_ + 2 || token.front() != '"' || token.back() != '"')
            return std::nullopt;
        const std::string_view body = token.substr(1, token.size() - 2);
        if (std::memchr(body.data(), '\\', body.size()) != nullptr) return std::nullopt;
        od::raw_json_string raw;
        if (v.get_raw_json_string().get(raw)) return std::nullopt;
        return body;
    }

    // A repeated key: the earlier value, noted or not, is replaced.
    void forget_in_text(const std::string& name) {
        if (in_text_ == nullptr) return;
        std::erase_if(*in_text_, [&](const TextSpan& s) { return s.key == name; });
    }

    static bool literal(std::string_view token, std::string_view word, Json v, Json* out) {
        if (token != word) return false;
        if (out) *out = std::move(v);
        return true;
    }

    std::size_t max_depth_;
    const char* text_;
    const char* text_end_;
    std::vector<TextSpan>* in_text_;
    std::size_t in_text_from_;
};

// Where strings of at least `from` bytes in the document's object are noted (none when null).
struct InText {
    std::vector<TextSpan>* spans = nullptr;
    std::size_t from = 0;
};

// `text` has kJsonPadding readable bytes past its end.
Outcome read_padded(std::string_view text, std::size_t max_depth, Json* out, InText in_text) {
    const char* const start = text.data();
    // nlohmann skips one UTF-8 byte order mark at the start.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    od::parser parser;
    if (text.size() > parser.max_capacity()) return Outcome::Unsupported;
    auto doc =
        parser.iterate(simdjson::padded_string_view(text.data(), text.size(), text.size() + kJsonPadding));
    if (const auto e = doc.error()) {
        return e == simdjson::MEMALLOC || e == simdjson::CAPACITY ? Outcome::Unsupported : Outcome::Refused;
    }
    Walker walker(max_depth, start, text.data() + text.size(), out ? in_text.spans : nullptr, in_text.from);
    od::json_type type;
    if (doc.type().get(type)) return Outcome::Refused;
    if (type == od::json_type::array || type == od::json_type::object) {
        bool read = false;
        if (type == od::json_type::array) {
            od::array array;
            read = !doc.get_array().get(array) && walker.read_array(array, 1, out);
        } else {
            od::object object;
            read = !doc.get_object().get(object) && walker.read_object(object, 1, out);
        }
        // Nothing may follow the document's value: its last token ends the text.
        const char* next = nullptr;
        return read && doc.current_location().get(next) == simdjson::OUT_OF_BOUNDS ? Outcome::Accepted
                                                                                   : Outcome::Refused;
    }
    std::string_view token;
    if (doc.raw_json_token().get(token)) return Outcome::Refused;
    // A scalar document is one token running to the text's end.
    if (token.data() + token.size() != text.data() + text.size()) return Outcome::Refused;
    return walker.scalar(token, out) ? Outcome::Accepted : Outcome::Refused;
}

Outcome read(ArgsText input, std::size_t max_depth, Json* out, InText in_text = {}) {
    // A raw NUL needs no pass of its own: the first stage refuses one in a string, the walk one
    // in or after any other token.
    const std::string_view text = input.text;
    if (input.readable >= text.size() + kJsonPadding) return read_padded(text, max_depth, out, in_text);
    // Copied once into a padded buffer, which is wiped before it is released.
    const std::size_t size = text.size();
    std::unique_ptr<char[]> padded(new (std::nothrow) char[size + kJsonPadding]);
    if (!padded) return Outcome::Unsupported;
    std::memcpy(padded.get(), text.data(), size);
    std::memset(padded.get() + size, ' ', kJsonPadding);
    const Outcome outcome = read_padded(std::string_view(padded.get(), size), max_depth, out, in_text);
    ::explicit_bzero(padded.get(), size);
    return outcome;
}

}  // namespace

void reserve_json_padding(std::string& text) {
    if (text.capacity() >= text.size() + kJsonPadding) return;
    std::string grown;
    grown.reserve(text.size() + kJsonPadding);
    grown.assign(text);
    wipe(text);
    text = std::move(grown);
}

bool valid_json_within_depth(ArgsText text, std::size_t max_depth) {
    switch (read(text, max_depth, nullptr)) {
        case Outcome::Accepted:
            return true;
        case Outcome::Refused:
            return false;
        case Outcome::Unsupported:
            break;
    }
    return reference::valid_json_within_depth(text.text, max_depth);
}

std::optional<Json> parse_json_within_depth(ArgsText text, std::size_t max_depth) {
    Json value;
    switch (read(text, max_depth, &value)) {
        case Outcome::Accepted:
            return value;
        case Outcome::Refused:
            return std::nullopt;
        case Outcome::Unsupported:
            break;
    }
    return reference::parse_json_within_depth(text.text, max_depth);
}

std::optional<ArgsValue> parse_args_value(ArgsText text, std::size_t max_depth, std::size_t in_text_from) {
    ArgsValue parsed;
    switch (read(text, max_depth, &parsed.value, {&parsed.in_text, in_text_from})) {
        case Outcome::Accepted:
            return parsed;
        case Outcome::Refused:
            return std::nullopt;
        case Outcome::Unsupported:
            break;
    }
    auto value = reference::parse_json_within_depth(text.text, max_depth);
    if (!value) return std::nullopt;
    return ArgsValue{std::move(*value), {}};
}

}  // namespace quillora::shell
