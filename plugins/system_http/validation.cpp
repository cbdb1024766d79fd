/*
 * Decides whether a request from the page may go to the transport, judging its id, timeout, method
 * and URL in that order. The cheap checks run first, and every refusal gives the same code, so the
 * caller cannot tell which rule failed. URL rules depend on the caller's role and are applied
 * partly to the parsed URL and partly to the raw text.
 */
#include "plugins/system_http/validation.h"

#include <algorithm>
#include <array>

#include "transport/url/whatwg_url.h"

namespace quillora::plugins::system_http {
namespace {

// The ASCII serialisation of the service's API origin (a build setting).
constexpr std::string_view kApiOrigin = QUILLORA_API_ORIGIN;

constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 4> kRoles = {"teacher", "student", "parent", "school"};
constexpr std::array<std::string_view, 2> kUploadRoles = {"teacher", "student"};
constexpr std::array<std::string_view, 4> kForbiddenPathTexts = {"%2e", "%2f", "%5c", "%25"};
constexpr std::array<std::string_view, 4> kForbiddenQueryNames = {"token", "access_token", "authorization",
                                                                  "password"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool url_passes(std::string_view text, std::string_view role) {
    const auto url = url::parse_absolute(text);
    if (!url) return false;
    if (!contains(kRoles, role)) return false;
    // Each listed role may use /api/, but /uploads/ is open only to teacher and student. The
    // parsed path is tested, after the parser has resolved dot segments.
    const bool api = url->path.starts_with("/api/");
    const bool uploads = contains(kUploadRoles, role) && url->path.starts_with("/uploads/");
    if (!api && !uploads) return false;
    if (url->origin() != kApiOrigin) return false;
    if (!url->username.empty() || !url->password.empty() || url->fragment) return false;
    if (url->path.find("//") != std::string::npos) return false;
    // Lowercasing lets one table entry match both "%2F" and "%2f".
    const std::string lower_path = ascii_lowercase_copy(url->path);
    for (auto forbidden : kForbiddenPathTexts) {
        if (lower_path.find(forbidden) != std::string::npos) return false;
    }
    // The raw text is scanned because a WHATWG parser drops tabs and line breaks and turns
    // backslashes into slashes, so the parsed URL no longer shows them.
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b == 0x5C) return false;
    }
    if (url->query) {
        for (const auto& [name, value] : url::parse_form_urlencoded(*url->query)) {
            // Names are compared after form decoding and lowercasing, so "%54oken" is refused like
            // "token". Values are not examined.
            if (contains(kForbiddenQueryNames, ascii_lowercase_copy(name))) return false;
        }
    }
    return true;
}

}  // namespace

// Accepts the 8-4-4-4-12 hex form in either case, without looking at version bits. An id of zeros
// alone is refused.
bool is_valid_request_id(std::string_view id) {
    if (id.size() != 36) return false;
    bool nonzero = false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (id[i] != '-') return false;
        } else {
            if (!is_hex(id[i])) return false;
            nonzero = nonzero || id[i] != '0';
        }
    }
    return nonzero;
}

// Changes only A to Z, independent of locale, so bytes of multi-byte characters stay intact.
std::string ascii_lowercase_copy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<Code> validate_request(const Request& request, std::string_view role,
                                     std::uint64_t max_timeout_ms) {
    if (!is_valid_request_id(request.id)) return kInvalidRequest;
    // With a maximum of 15000, 15000 passes (14999 is below it) and 15001 fails.
    if (request.timeout_ms - 1 >= max_timeout_ms) return kInvalidRequest;  // 0 wraps to the largest value
    if (!contains(kMethods, request.method)) return kInvalidRequest;
    if (!url_passes(request.url, role)) return kInvalidRequest;
    return std::nullopt;
}

}  // namespace quillora::plugins::system_http
