// The transport's payload reader and its request rules, the last gate before the network: the
// request JSON as the plugin hands it over, then the wire request for both timeout bounds. What
// the rules let through must keep to them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/http_request.h"

namespace tr = quillora::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = tr::read_http_request(std::span(data, size));
    if (!request) return 0;
    for (std::uint64_t max : {tr::kBufferedTimeoutMaxMs, tr::kStreamTimeoutMaxMs}) {
        auto wire = tr::make_url_request(*request, max);
        if (!wire) continue;
        if (!wire->url.starts_with("https://")) __builtin_trap();
        for (const auto& [name, value] : wire->headers)
            if (tr::is_invalid_header_name(name) || tr::is_invalid_header_value(value)) __builtin_trap();
    }
    return 0;
}
