/*
 * Splits a page message into key, command and argument text, and holds the nlohmann-based JSON
 * readers that the simdjson reader falls back on when it answers Unsupported. The message is cut
 * at newlines: the key is taken as it stands, the command is decoded from a JSON string literal,
 * and the rest is copied without being parsed. The reference readers feed nlohmann's SAX parser
 * into a handler that counts open containers, one only checking and one also building the value.
 * Both refuse by returning false from an event, which ends the parse. A separate scan bounds
 * nesting without parsing at all.
 */
#include "shell/call_frame.h"

#include "platform/hex.h"
#include "platform/utf8.h"
#include "shell/json.h"

namespace quillora::shell {
namespace {

// Accepts what the parser accepts, and stops it once a value opens too deep.
class DepthBoundSax {
  public:
    explicit DepthBoundSax(std::size_t max_depth) : max_depth_(max_depth) {}
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    // The count goes up before the comparison, so a bound of 1 accepts [] and refuses [[]]. Arrays
    // and objects share the one count.
    bool start_object(std::size_t) { return ++depth_ <= max_depth_; }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return depth_-- > 0; }
    bool start_array(std::size_t) { return ++depth_ <= max_depth_; }
    bool end_array() { return depth_-- > 0; }
    // Returning false makes sax_parse itself return false, so bad syntax and too much depth look
    // the same to the caller.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    std::size_t max_depth_;
    std::size_t depth_ = 0;
};

// The same bound while the parser builds the value: forwards every event to nlohmann's own value
// builder, so what it builds is what Json::parse builds from the same text.
class DepthBoundDomSax {
  public:
    DepthBoundDomSax(Json& into, std::size_t max_depth)
        : dom_(into, /*allow_exceptions=*/false), max_depth_(max_depth) {}
    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    // The depth test comes first, so the builder never sees a container beyond the bound.
    bool start_object(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool end_object() { return depth_-- > 0 && dom_.end_object(); }
    bool start_array(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_array(n); }
    bool end_array() { return depth_-- > 0 && dom_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Builds into the caller's Json by reference, so that value must outlive this handler.
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
};

// The four hex digits at `at` as one UTF-16 unit, or -1.
long read_hex4(std::string_view s, std::size_t at) {
    // `at` may lie at or past the end of the text; this test comes before any read and turns a
    // cut-off escape into -1.
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int h = platform::hex_digit_value(s[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Decodes the JSON string literal at the start of `s`; `end` is set past its closing quote.
std::optional<std::string> decode_literal(std::string_view s, std::size_t& end) {
    // `end` is written only on success; after a null result it must not be used.
    if (s.empty() || s[0] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size();) {
        const char c = s[i];
        if (c == '"') {
            end = i + 1;
            return out;
        }
        // A raw newline is refused here too, so a command can hold one only as an escape. The cast
        // matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative and
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return std::nullopt;
        const char e = s[i + 1];
        // Steps past the backslash and its letter. The one-letter escapes then continue the for
        // loop; only `u` breaks out of the switch to the code below it.
        i += 2;
        switch (e) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case '/':
                out += '/';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        const long unit = read_hex4(s, i);
        if (unit < 0) return std::nullopt;
        i += 4;
        auto cp = unsigned(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' ? read_hex4(s, i + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (unsigned(low) - 0xDC00);
                i += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        platform::utf8::append_code_point(out, cp);
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

}  // namespace

namespace reference {

bool valid_json_within_depth(std::string_view text, std::size_t max_depth) {
    // JSON text never holds a raw NUL, and the parser would take one for the end of its input.
    if (text.find('\0') != std::string_view::npos) return false;
    DepthBoundSax sax(max_depth);
    return Json::sax_parse(text.begin(), text.end(), &sax);
}

std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Json value;
    DepthBoundDomSax sax(value, max_depth);
    // A refused parse may leave a partly built value, which is dropped here.
    if (!Json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
    return value;
}

}  // namespace reference

// Counts brackets outside strings and checks nothing else: a ] may close a {, and a closing
// bracket at depth 0 is ignored. True therefore doesn't mean the text is JSON. For example, ["[["]
// reaches only depth 1.
bool nesting_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" doesn't end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// A message with key k, command "save" and arguments {} is k, newline, "save" with its quotes,
// newline, {}. Both newlines are required, but the key and the arguments may be empty.
std::optional<CallFrame> parse_call_frame(std::string_view message) {
    const auto key_end = message.find('\n');
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = message.substr(key_end + 1);
    std::size_t name_end = 0;
    auto command = decode_literal(rest, name_end);
    if (!command || name_end >= rest.size() || rest[name_end] != '\n') return std::nullopt;
    CallFrame frame;
    frame.key = std::string(message.substr(0, key_end));
    frame.command = std::move(*command);
    // Room for the JSON reader's padding, so the arguments are read where they are.
    const std::string_view args = rest.substr(name_end + 1);
    // Reserving before assigning gets the text and its padding in one allocation; without the
    // spare capacity, read() would have to copy the text into a padded buffer.
    frame.args.reserve(args.size() + kJsonPadding);
    frame.args.assign(args);
    return frame;
}

}  // namespace quillora::shell
