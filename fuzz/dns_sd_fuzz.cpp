// The checks of what the DNS-SD daemon reports: service and host texts as NUL-ended strings at
// the limits discovery reads them with, and host names in "local.".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/native_lan/darwin_dns.h"
#include "core/src/ops/text.h"

namespace lan = quillora::core::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A C text as the daemon hands it over: the bytes up to the first NUL.
    const std::string owned(input);
    for (std::size_t limit : {std::size_t{1}, std::size_t{63}, std::size_t{255}, std::size_t{1009}}) {
        if (auto text = lan::read_dns_sd_text(owned.c_str(), limit)) {
            if (text->empty() || text->size() > limit || !quillora::core::ops::is_valid_utf8(*text))
                __builtin_trap();
        }
    }
    if (lan::is_local_host_name(input) && (input.size() > 253 || !input.ends_with("."))) __builtin_trap();
    return 0;
}
