/*
 * Converts session records to and from JSON and holds the rules for tokens and ids. Reading goes
 * through one member table per shape, whose index selects the field to fill, and anything left
 * after the value fails the read. Writing builds the text in a single secret buffer sized
 * beforehand, with the stored record and the vault_get answer sharing all members but the version.
 * The token rule is applied during parsing, but callers must check ids and the version themselves.
 */
#include "vault/vault_record.h"

#include <array>
#include <charconv>

#include "platform/utf8.h"
#include "vault/secret_json.h"

namespace quillora::vault {
namespace {

using json::Reader;

// Reads a string member into a secret buffer and applies the token rule to it; a buffer that
// breaks the rule is released on the way out.
bool read_token(Reader& reader, SecretBuffer& out) {
    // Read into a local first, so out changes only once the token has passed the rule.
    SecretBuffer token;
    if (!reader.read_secret_string(token) || !is_valid_token(token.view())) return false;
    out = std::move(token);
    return true;
}

// The decoded UTF-8 code points of a valid text, one at a time.
bool next_code_point(std::string_view s, std::size_t& i, std::uint32_t& cp) {
    // Moves i past the decoded bytes, which is_valid_id relies on to finish its loop. cp is left
    // alone when decoding fails.
    const auto decoded = platform::utf8::next_code_point(s, i);
    if (decoded) cp = *decoded;
    return decoded.has_value();
}

// Room for a record's or an answer's text: the token needs no escapes, an id byte at most six.
std::size_t text_capacity(const Record& r) {
    // The 128 covers the fixed text: names, punctuation, a three-digit version and a twenty-digit
    // time come to 80 bytes. A new member has to fit in the rest or be added to the sum.
    return r.token.size() + 6 * (r.user_id.size() + r.school_id.size()) + 128;
}

void append_u64(SecretBuffer& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminator, so the length comes from the end pointer.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

// Only the value is escaped. The name is written as it stands, so it must need no escaping.
void append_string_member(SecretBuffer& out, std::string_view name, std::string_view value) {
    out.append("\"");
    out.append(name);
    out.append("\":\"");
    json::append_escaped(out, value);
    out.append("\"");
}

// token, user_id, school_id and saved_at, then the closing brace.
void append_session_members(SecretBuffer& out, const Record& record) {
    // The caller has already written the opening brace, and for a stored record the version and
    // its comma too.
    append_string_member(out, "token", record.token.view());
    out.append(",");
    append_string_member(out, "user_id", record.user_id);
    out.append(",");
    append_string_member(out, "school_id", record.school_id);
    out.append(",\"saved_at\":");
    append_u64(out, record.saved_at);
    out.append("}");
}

}  // namespace

// An empty token wraps to the largest size and is refused, 8192 bytes gives 8191 and passes, and
// 8193 gives 8192 and is refused.
bool is_valid_token(std::string_view token) {
    // One unsigned test refuses both the empty token and one longer than the limit.
    if (token.size() - 1 >= kMaxTokenBytes) return false;
    for (char ch : token) {
        const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                        ch == '-' || ch == '.' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// The limit counts code points, not bytes: 128 four-byte characters make a valid id of 512 bytes.
// Malformed UTF-8 is refused.
bool is_valid_id(std::string_view id) {
    if (id.empty()) return false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < id.size();) {
        std::uint32_t cp = 0;
        if (!next_code_point(id, i, cp)) return false;
        if (++chars > kMaxIdChars) return false;
        // Space, 0x20, is the lowest code point allowed. The second range is DEL and the C1
        // controls.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    }
    return true;
}

bool check_no_args(std::string_view payload) {
    Reader r(payload);
    if (r.at_end()) return true;  // a call without an argument text
    bool empty = false;
    if (r.next_is('[')) {
        empty = r.consume('[') && r.consume(']');
    } else if (r.next_is('{')) {
        empty = r.consume('{') && r.consume('}');
    } else {
        empty = r.consume_word("null");
    }
    // Both parts are needed: {"a":1} fails at the closing brace, while null followed by more text
    // fails at the end check.
    return empty && r.at_end();
}

std::optional<PutArgs> read_put_args(std::string_view payload) {
    // The order is that of the array form and of the switch below, so all must change together.
    static constexpr std::array<std::string_view, 3> kNames = {"token", "user_id", "school_id"};
    PutArgs args;
    Reader r(payload);
    const bool ok = json::read_members(r, kNames, [&](std::size_t i, Reader& in) {
        switch (i) {
            case 0:
                return read_token(in, args.token);
            case 1:
                return in.read_string(args.user_id);
            default:
                return in.read_string(args.school_id);
        }
    });
    if (!ok || !r.at_end()) return std::nullopt;
    return args;
}

// For example {"v":1,"token":"abc","user_id":"u1","school_id":"s1","saved_at":1700}.
SecretBuffer write_vault_record(const Record& record) {
    SecretBuffer out(text_capacity(record));
    out.append("{\"v\":");
    append_u64(out, record.v);
    out.append(",");
    append_session_members(out, record);
    return out;
}

// The same members without "v", so the page does not see the storage version.
SecretBuffer write_get_response(const Record& record) {
    SecretBuffer out(text_capacity(record));
    out.append("{");
    append_session_members(out, record);
    return out;
}

std::optional<Record> read_vault_record(std::span<const unsigned char> bytes) {
    static constexpr std::array<std::string_view, 5> kNames = {"v", "token", "user_id", "school_id",
                                                               "saved_at"};
    Record record;
    // The reader works on the caller's bytes without copying them, so they must stay in place
    // until this returns.
    Reader r(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const bool ok = json::read_members(r, kNames, [&](std::size_t i, Reader& in) {
        std::uint64_t n = 0;
        switch (i) {
            case 0:
                // The bound makes the narrowing cast lossless: 256 is refused instead of turning
                // into 0. Whether the version is a supported one is left to the caller.
                if (!in.read_unsigned(UINT8_MAX, n)) return false;
                record.v = static_cast<std::uint8_t>(n);
                return true;
            case 1:
                return read_token(in, record.token);
            case 2:
                return in.read_string(record.user_id);
            case 3:
                return in.read_string(record.school_id);
            default:
                return in.read_unsigned(UINT64_MAX, record.saved_at);
        }
    });
    if (!ok || !r.at_end()) return std::nullopt;
    return record;
}

}  // namespace quillora::vault
