// URL parsing by the WHATWG URL Standard, for the absolute URLs of special schemes (http, https, ws,
// wss, ftp) that the request rules reach. Other schemes, and hosts that would need IDNA mapping
// (non-ASCII or "xn--" labels), are reported as unsupported rather than guessed at: callers treat
// them as refusals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::url {

struct Url {
    std::string scheme;                   // lower case, without ":"
    std::string username;                 // percent-encoded
    std::string password;                 // percent-encoded; empty means none
    std::string host;                     // serialised: domain, dotted IPv4, or [IPv6]
    std::optional<std::uint16_t> port;    // none for the scheme's default port
    std::string path;                     // serialised, starting with "/"
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    std::string href() const;
    // scheme "://" host [":" port]
    std::string origin() const;
};

enum class ParseError {
    Failure,      // the Standard's parser answers failure
    Unsupported,  // outside what this parser handles (non-special scheme, file, IDNA host)
};

// Parses `input` without a base URL.
std::expected<Url, ParseError> parse_absolute(std::string_view input);

// application/x-www-form-urlencoded parsing: "&"-separated pieces, empty pieces skipped, split at
// the first "=", "+" read as a space, percent-escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes bytes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace quillora::url
