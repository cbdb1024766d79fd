// The transport request as read from its JSON, and the transport's own rules for turning it into a
// request on the wire: the last gate before the network, and the only place headers and body are
// checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_loading.h"

namespace quillora::transport {

struct HTTPRequest {
    std::string id;
    std::string url;
    std::string method;
    std::vector<std::vector<std::string>> headers;
    std::optional<std::string> body_base64;
    std::uint64_t timeout_ms = 0;
};

inline constexpr std::uint64_t kBufferedTimeoutMaxMs = 15000;
inline constexpr std::uint64_t kStreamTimeoutMaxMs = 90000;

// Reads the transport request JSON; unknown members are ignored, an absent "bodyBase64" is null.
std::optional<HTTPRequest> read_http_request(std::span<const std::uint8_t> json);

// The request on the wire, or nothing when a rule refuses it.
std::optional<platform::url_loading::Request> make_url_request(const HTTPRequest& request,
                                                               std::uint64_t max_timeout_ms);

bool is_invalid_header_name(std::string_view name);
bool is_invalid_header_value(std::string_view value);

}  // namespace quillora::transport
