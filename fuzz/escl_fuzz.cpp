// The eSCL capability document checks a device's answer must pass before it reaches the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/native_lan/darwin_http.h"
#include "core/src/ops/text.h"

namespace lan = quillora::core::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (lan::check_capability_document(body)) {
        if (body.empty() || body.find('\0') != std::string_view::npos ||
            !quillora::core::ops::is_valid_utf8(body))
            __builtin_trap();
    }
    return 0;
}
