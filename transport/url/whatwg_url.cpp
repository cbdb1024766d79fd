/*
 * Turns absolute URL text into its parts in serialised form and joins such parts back into text.
 * parse_absolute cleans the text, then moves one cursor through scheme, authority, path, query and
 * fragment, handing the host to parse_host and the path to parse_path and percent-encoding the
 * other parts by their own sets of bytes. parse_host chooses between IPv6, IPv4 and a plain ASCII
 * domain, and the IP parsers rewrite their input in one canonical spelling. No state is kept
 * between calls.
 */
#include "transport/url/whatwg_url.h"

#include <algorithm>
#include <array>

#include "platform/hex.h"
#include "platform/utf8.h"

namespace quillora::url {
namespace {

constexpr bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Percent-encode sets, on bytes. Bytes of 0x80 and above (UTF-8 of non-ASCII) are in every set.
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// 0x7F is DEL, and the bytes above it belong to multi-byte UTF-8 sequences, so a non-ASCII
// character is escaped byte by byte: U+00E9 is C3 A9 and becomes %C3%A9.
bool in_c0_control_set(unsigned char b) {
    return b < 0x20 || b >= 0x7F;
}

// "%" is in none of the sets, so escapes already in the input pass unchanged and are not encoded
// twice. "#" may stay in a fragment but is escaped in a query, where it would start the fragment.
bool in_set(EncodeSet set, unsigned char b) {
    if (in_c0_control_set(b)) return true;
    switch (set) {
        case EncodeSet::Fragment:
            return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::SpecialQuery:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
        case EncodeSet::Path:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
                   b == '{' || b == '}';
        case EncodeSet::Userinfo:
            // The path set plus the delimiters of the authority, so that a ":" or "@" inside a
            // name or password cannot move the host when the href is parsed again.
            return in_set(EncodeSet::Path, b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                   (b >= '[' && b <= '^') || b == '|';
    }
    return true;
}

void encode_byte(std::string& out, unsigned char b, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(set, b)) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    } else {
        out.push_back(static_cast<char>(b));
    }
}

void encode_into(std::string& out, std::string_view text, EncodeSet set) {
    for (char c : text) encode_byte(out, static_cast<unsigned char>(c), set);
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD, as the conversion to scalar values does.
std::string to_well_formed_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t start = i;
        // On success next_code_point has moved i past the sequence, so the bytes from start to i
        // are copied unchanged.
        if (platform::utf8::next_code_point(in, i)) {
            out.append(in.substr(start, i - start));
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Also decides which schemes parse_absolute accepts: no value here means the URL is unsupported.
// The scheme must already be in lower case.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// --- hosts ---------------------------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
    switch (b) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Runs on the host after percent-decoding, so an escaped delimiter such as %2F is caught as the
// "/" it stands for, and a "%" still present comes from %25 or a malformed escape.
bool is_forbidden_domain_byte(unsigned char b) {
    return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// The IPv4 number parser: nothing on failure. Values far past 2^32 are capped; they fail either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    // The prefix chooses the base: 0x10 is 16, 010 is 8 and 10 is 10. A lone "0" is too short for
    // either prefix and stays decimal.
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" has no digits left and counts as zero, which also makes it a number for
    // ends_in_a_number.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        const int d = platform::hex_digit_value(c);
        // hex_digit_value knows hexadecimal digits whatever the base, so the radix test is what
        // refuses the 9 in 09.
        if (d < 0 || d >= radix) return std::nullopt;
        // Cannot overflow: the cap below holds value at 2^40 or less, and 2^40 * 16 + 15 fits in
        // 64 bits.
        value = value * radix + d;
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;  // already out of range
    }
    return value;
}

// Gives at least one part, since an empty host yields one empty part, so callers may use back() at
// once. The views point into the host's storage, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(host.substr(start));
            return parts;
        }
        parts.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether the host has to be an IPv4 address. After a yes there is no way back to a
// domain, so foo.1 fails in parse_ipv4.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Digits count even when they do not parse: 09 is bad octal, yet it must go to parse_ipv4 and
    // be refused there, not pass as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ParseError> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(ParseError::Failure);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::unexpected(ParseError::Failure);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected(ParseError::Failure);
    }
    // The last part fills all the bytes the others leave, 5 - n of them for n parts. For 127.1 the
    // limit is 2^24, the address is 1 + (127 << 24), and the output is 127.0.0.1.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(ParseError::Failure);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Takes the text between the brackets. piece is the index of the next 16-bit piece, and compress
// is the index just after "::", or -1 before one is seen. The "::" itself takes up one zero piece,
// and later pieces are packed directly behind it until the whole text is read.
std::expected<std::string, ParseError> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Past the end this answers NUL, which matches none of the characters tested for, so
    // lookaheads need no bounds check.
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    const auto fail = std::unexpected(ParseError::Failure);
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return fail;
        if (at(p) == ':') {
            // With a second "::" the lengths of the two zero runs would be ambiguous.
            if (compress != -1) return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && platform::hex_digit_value(in[p]) >= 0) {
            value = value * 16 + platform::hex_digit_value(in[p]);
            ++p, ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail;
            // The digits were read as hexadecimal, so step back and read them again as decimal.
            // The four numbers fill two pieces, which is why piece may be at most 6.
            p -= length;
            if (piece > 6) return fail;
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail;
                    }
                }
                if (!is_digit(at(p))) return fail;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A further digit after a leading zero, as in 01, is refused.
                        return fail;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return fail;
                    ++p;
                }
                // Two numbers share one piece: 192 gives 0x00C0, then 168 gives 0xC0 * 0x100 + 168
                // = 0xC0A8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail;
            break;
        } else if (at(p) == ':') {
            // A single colon needs something after it, so "1:" fails. In "1::" the second colon is
            // left for the top of the loop, which takes it as the compression.
            ++p;
            if (p >= in.size()) return fail;
        } else if (p < in.size()) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the right end, last one first, leaving zeros between. For
        // 1::2 the pieces are 1, 0, 2 with compress at 2, so one swap of index 2 with index 7
        // gives 1:0:0:0:0:0:0:2.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece, --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    // Serialisation: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The strict comparison, starting from 1, passes over single zeros and keeps the first of
        // equally long runs: 1:0:0:2:0:0:3:4 is written 1::2:0:0:3:4.
        if (j - i > best_len) best = i, best_len = j - i;
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // A piece before the run has already written one colon, so one more completes the
            // "::". ignore0 then skips the rest of the run.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        std::uint16_t v = address[i];
        // Leading zeros are dropped, but the loop body runs once even for zero, so a zero piece is
        // written as 0.
        do {
            hex.insert(hex.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += hex;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Hosts without a bracket are decoded before any check, so an escaped character is judged as
// itself: ex%41mple.com becomes example.com.
std::expected<std::string, ParseError> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here too, so the substr below has two brackets to drop.
        if (input.back() != ']') return std::unexpected(ParseError::Failure);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const std::string decoded = to_well_formed_utf8(percent_decode(input));
    std::string ascii;
    ascii.reserve(decoded.size());
    for (char c : decoded) {
        // Non-ASCII needs the IDNA mapping, which this parser does not carry.
        if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(ParseError::Unsupported);
        ascii.push_back(lower(c));
    }
    // Tested after lowercasing, so XN-- is caught as well, and on each label, since the prefix may
    // stand in any of them.
    for (auto label : split_dots(ascii)) {
        if (label.starts_with("xn--")) return std::unexpected(ParseError::Unsupported);
    }
    if (ascii.empty()) return std::unexpected(ParseError::Failure);
    for (char c : ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::unexpected(ParseError::Failure);
    }
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// --- paths ---------------------------------------------------------------------------------------

bool equals_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_single_dot(std::string_view s) {
    return s == "." || equals_ci(s, "%2e");
}
// parse_path leaves escapes undecoded, so the escaped spellings of a dot are matched as text.
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

// The path state for a special URL, over the text between the authority and "?" or "#".
std::string parse_path(std::string_view in) {
    std::vector<std::string> segments;
    std::string buffer;
    std::size_t p = 0;
    // The path start state consumes one leading slash (or backslash).
    if (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;
    for (;; ++p) {
        const bool end = p >= in.size();
        if (end || in[p] == '/' || in[p] == '\\') {
            if (is_double_dot(buffer)) {
                // At the root there is nothing to remove, so /../a gives /a.
                if (!segments.empty()) segments.pop_back();
                // A final dot segment names a directory, and the empty segment keeps its trailing
                // slash: /a/b/.. gives /a/.
                if (end) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (end) segments.emplace_back();
            } else {
                // Empty segments are kept, so /a//b stays as it is.
                segments.push_back(std::move(buffer));
            }
            buffer.clear();
            if (end) break;
        } else {
            encode_byte(buffer, static_cast<unsigned char>(in[p]), EncodeSet::Path);
        }
    }
    std::string out;
    for (const auto& s : segments) {
        out.push_back('/');
        out += s;
    }
    return out;
}

}  // namespace

// Decodes in a single pass, so %2541 becomes %41 and not "A".
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && platform::hex_digit_value(input[i + 1]) >= 0 &&
            platform::hex_digit_value(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(platform::hex_digit_value(input[i + 1]) * 16 +
                                            platform::hex_digit_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view s) {
        std::string plus(s);
        // Must come before percent-decoding, or the plus sign that %2B stands for would turn into
        // a space.
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return to_well_formed_utf8(percent_decode(plus));
    };
    std::size_t start = 0;
    // The last round sets start to size() + 1, which ends the loop. Empty input runs one round and
    // adds nothing.
    while (start <= input.size()) {
        auto amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        const auto piece = input.substr(start, amp - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                // "a" and "a=" give the same pair. Repeated names stay separate pairs in input
                // order.
                out.emplace_back(decode(piece), "");
            } else {
                out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
            }
        }
        start = amp + 1;
    }
    return out;
}

// The fields are already encoded and are only joined. A password without a user name is written as
// ":password@".
std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out.push_back('@');
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

// The first problem found decides the answer, so an unsupported scheme is reported even if the
// rest is malformed.
std::expected<Url, ParseError> parse_absolute(std::string_view raw) {
    const auto fail = std::unexpected(ParseError::Failure);
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    // text owns the bytes that every view below points into and must live to the end of the
    // function; the Url gets copies.
    const std::string text = to_well_formed_utf8(cleaned);
    std::string_view in = text;

    // Scheme.
    if (in.empty() || !is_alpha(in[0])) return fail;
    std::size_t p = 0;
    Url url;
    while (p < in.size() &&
           (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) {
        url.scheme.push_back(lower(in[p]));
        ++p;
    }
    if (p >= in.size() || in[p] != ':') return fail;  // no scheme, and there is no base
    ++p;
    const auto default_port_of_scheme = default_port(url.scheme);
    // localhost:80 ends here, read as a scheme named localhost.
    if (!default_port_of_scheme) return std::unexpected(ParseError::Unsupported);

    // Special authority slashes: any run of slashes and backslashes is skipped.
    while (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;

    // Authority, up to the first "/", "\", "?" or "#".
    const std::size_t authority_end = in.find_first_of("/\\?#", p);
    const std::string_view authority =
        in.substr(p, (authority_end == std::string_view::npos ? in.size() : authority_end) - p);
    p = authority_end == std::string_view::npos ? in.size() : authority_end;

    std::string_view hostport = authority;
    // The last "@" ends the userinfo: in a@b@host the user name is a%40b. Searching only the
    // authority keeps an "@" in the path out of this.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        hostport = authority.substr(at + 1);
        if (hostport.empty()) return fail;
        bool password_seen = false;
        for (char c : userinfo) {
            // Only the first colon splits; later ones go into the password as %3A.
            if (c == ':' && !password_seen) {
                password_seen = true;
                continue;
            }
            std::string& target = password_seen ? url.password : url.username;
            if (c == '@') {
                target += "%40";
            } else {
                encode_byte(target, static_cast<unsigned char>(c), EncodeSet::Userinfo);
            }
        }
    }

    // Host and port: the port starts at the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    // Colons inside brackets belong to an IPv6 address, so in [::1]:8080 only the last one starts
    // the port.
    bool in_brackets = false;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') in_brackets = true;
        if (hostport[i] == ']') in_brackets = false;
        if (hostport[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host_text = hostport.substr(0, colon);
    if (host_text.empty()) return fail;
    if (colon != std::string_view::npos) {
        const auto digits = hostport.substr(colon + 1);
        if (!std::all_of(digits.begin(), digits.end(), is_digit)) return fail;
        if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char d : digits) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked after each digit, so a long run of digits cannot overflow. Leading zeros
                // pass: 0080 is 80.
                if (port > 65535) return fail;
            }
            if (port != *default_port_of_scheme) url.port = static_cast<std::uint16_t>(port);
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);

    // Path, query, fragment.
    const std::size_t path_end = std::min(in.find_first_of("?#", p), in.size());
    url.path = parse_path(in.substr(p, path_end - p));
    p = path_end;
    if (p < in.size() && in[p] == '?') {
        // Without a "#" find answers npos, the largest value, and the minimum is the end of the
        // text.
        const std::size_t query_end = std::min(in.find('#', p), in.size());
        // An empty query is stored as an empty string and not as none, so href writes the "?"
        // back.
        url.query.emplace();
        encode_into(*url.query, in.substr(p + 1, query_end - p - 1), EncodeSet::SpecialQuery);
        p = query_end;
    }
    if (p < in.size() && in[p] == '#') {
        url.fragment.emplace();
        encode_into(*url.fragment, in.substr(p + 1), EncodeSet::Fragment);
    }
    return url;
}

}  // namespace quillora::url
