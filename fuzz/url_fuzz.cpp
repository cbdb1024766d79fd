// The URL parser over any text (seeded with the URL Standard's test inputs): what it accepts
// serialises to a URL that parses to itself; form and percent decoding of the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/url/whatwg_url.h"

namespace url = quillora::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto parsed = url::parse_absolute(input)) {
        const std::string href = parsed->href();
        (void)parsed->origin();
        auto again = url::parse_absolute(href);
        if (!again || again->href() != href) __builtin_trap();
    }
    (void)url::parse_form_urlencoded(input);
    (void)url::percent_decode(input);
    return 0;
}
