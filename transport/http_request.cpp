/*
 * Reads a transfer request from JSON bytes and turns it into a request for the URL loader,
 * refusing whatever breaks the rules. read_http_request checks the shape: which fields exist and
 * of what type. make_url_request then checks the meaning, from timeout, id and method to URL,
 * headers and body, and builds the result. Both answer nullopt on refusal, without a reason. The
 * tables of forbidden texts are in lower case because input is lowered before it is compared with
 * them.
 */
#include "transport/http_request.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "transport/url/whatwg_url.h"

namespace quillora::transport {
namespace {

// The service's API origin followed by "/": every request URL starts with exactly these bytes.
constexpr std::string_view kApiOrigin = QUILLORA_API_ORIGIN;

// Compared exactly, so "get" is refused.
constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 6> kForbiddenPathTexts = {"//", "\\", "%2e", "%2f", "%5c", "%25"};
constexpr std::array<std::string_view, 4> kForbiddenQueryNames = {"token", "access_token", "authorization",
                                                                  "password"};
constexpr std::array<std::string_view, 5> kForbiddenHeaderNames = {"cookie", "cookie2", "host", "referer",
                                                                   "proxy-authorization"};

// Changes ASCII letters alone, whatever the locale; other bytes pass unchanged.
std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowercase(a) == lowercase(b);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The platform's UUID text form: 8-4-4-4-12 hexadecimal digits of either case; the nil UUID passes.
bool is_uuid_text(std::string_view id) {
    // 32 digits and 4 hyphens.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
}

bool url_rules_pass(const std::string& text, const url::Url& parsed) {
    if (!parsed.username.empty() || !parsed.password.empty() || parsed.fragment) return false;
    // The path exactly as sent: dot segments and encoded separators are refused, never resolved.
    const std::string_view after_origin = std::string_view(text).substr(kApiOrigin.size());
    // Ends at the first ? or #, or else at the end of the text: "/api/a?b=1" gives "/api/a".
    const std::string_view raw_path = after_origin.substr(0, after_origin.find_first_of("?#"));
    const std::string decoded = url::percent_decode(raw_path);
    // The prefix is tested on the decoded path, the forbidden texts on the raw one. Refusing "%25"
    // keeps a second decoding from yielding something new: "%252e" would become "%2e" and then a
    // dot.
    if (!decoded.starts_with("/api/") && !decoded.starts_with("/uploads/")) return false;
    const std::string lower_path = lowercase(raw_path);
    for (auto forbidden : kForbiddenPathTexts) {
        if (lower_path.find(forbidden) != std::string::npos) return false;
    }
    std::size_t start = 0;
    // The <= lets the empty piece after a final slash be looked at and still ends the loop: for
    // "/api/" start runs through 0, 1, 5 and 6. Pieces are compared whole, so "/api/a..b" passes.
    while (start <= lower_path.size()) {
        auto slash = lower_path.find('/', start);
        if (slash == std::string::npos) slash = lower_path.size();
        const std::string_view piece = std::string_view(lower_path).substr(start, slash - start);
        if (piece == "." || piece == "..") return false;
        start = slash + 1;
    }
    if (parsed.query) {
        std::string_view query = *parsed.query;
        while (true) {
            const auto amp = query.find('&');
            const auto item = query.substr(0, amp);
            // Names are decoded and lowered before the lookup, so "To%6Ben=1" is refused as
            // "token". An item without "=" is taken whole as a name.
            const auto name = lowercase(url::percent_decode(item.substr(0, item.find('='))));
            if (contains(kForbiddenQueryNames, name)) return false;
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    return true;
}

}  // namespace

// An empty name is not reported here, so make_url_request tests for it separately.
bool is_invalid_header_name(std::string_view name) {
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return true;
        if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
            return true;
    }
    return false;
}

bool is_invalid_header_value(std::string_view value) {
    // The length 3 is given because the text begins with a NUL, which would otherwise end it at
    // once and let every value pass.
    return value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

std::optional<HTTPRequest> read_http_request(std::span<const std::uint8_t> bytes) {
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // A failed parse gives a discarded value, which is not an object either.
    if (!json.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const auto* id = text("id");
    const auto* url = text("url");
    const auto* method = text("method");
    const auto headers = json.find("headers");
    const auto timeout = json.find("timeoutMs");
    // The timeout must be a non-negative whole number: -5, 1.5 and "100" are refused. Zero passes
    // here and is refused by make_url_request.
    if (!id || !url || !method || headers == json.end() || !headers->is_array() || timeout == json.end() ||
        !timeout->is_number_unsigned()) {
        return std::nullopt;
    }
    HTTPRequest out{*id, *url, *method, {}, std::nullopt, timeout->get<std::uint64_t>()};
    for (const auto& pair : *headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::nullopt;
        out.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
    // A null body counts as no body, while an empty text counts as a body.
    if (auto body = json.find("bodyBase64"); body != json.end() && !body->is_null()) {
        if (!body->is_string()) return std::nullopt;
        out.body_base64 = body->get<std::string>();
    }
    return out;
}

std::optional<platform::url_loading::Request> make_url_request(const HTTPRequest& request,
                                                               std::uint64_t max_timeout_ms) {
    if (request.timeout_ms < 1 || request.timeout_ms > max_timeout_ms) return std::nullopt;
    if (!is_uuid_text(request.id)) return std::nullopt;
    if (!contains(kMethods, request.method)) return std::nullopt;
    const std::string& text = request.url;
    // The origin must be followed by a slash at once, so a longer host that merely begins with the
    // same text is refused. The size test guards the index.
    if (!text.starts_with(kApiOrigin) || text.size() <= kApiOrigin.size() || text[kApiOrigin.size()] != '/')
        return std::nullopt;
    // Spaces and control bytes are refused rather than cleaned up by the parser.
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return std::nullopt;
    }
    const auto parsed = url::parse_absolute(text);
    if (!parsed || !url_rules_pass(text, *parsed)) return std::nullopt;

    platform::url_loading::Request out;
    out.url = parsed->href();
    out.method = request.method;
    out.timeout = std::chrono::milliseconds(request.timeout_ms);
    for (const auto& field : request.headers) {
        if (field.size() != 2) return std::nullopt;
        const auto& [name, value] = std::pair<const std::string&, const std::string&>(field[0], field[1]);
        if (name.empty() || is_invalid_header_name(name) || is_invalid_header_value(value))
            return std::nullopt;
        if (contains(kForbiddenHeaderNames, lowercase(name))) return std::nullopt;
        auto same = std::find_if(out.headers.begin(), out.headers.end(),
                                 [&](const auto& h) { return iequals(h.first, name); });
        // A repeated name, in whatever case, keeps its first place and spelling and takes the last
        // value: "X-A: 1" then "x-a: 2" leaves "X-A: 2".
        if (same != out.headers.end()) {
            same->second = value;
        } else {
            out.headers.emplace_back(name, value);
        }
    }
    // Unless the caller chose an encoding, the server is asked for an uncompressed body.
    if (!out.header("accept-encoding")) out.headers.emplace_back("Accept-Encoding", "identity");
    if (request.body_base64) {
        auto body = platform::base64_decode(*request.body_base64);
        if (!body) return std::nullopt;
        // For these two methods even a body that decodes to nothing is refused.
        if (request.method == "GET" || request.method == "HEAD") return std::nullopt;
        out.body = std::move(*body);
    }
    return out;
}

}  // namespace quillora::transport
