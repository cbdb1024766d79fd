// The UTF-8 checks, side by side on the same bytes: the operations' validator, its code point
// walk, and the strings of the system-http and vault JSON readers must agree on what is UTF-8.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/src/ops/text.h"
#include "plugins/system_http/json_reader.h"
#include "vault/secret_json.h"

namespace ops = quillora::core::ops;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = ops::is_valid_utf8(std::span(data, size));

    bool walked = true;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t before = pos;
        const auto cp = ops::next_code_point(text, pos);
        if (!cp) {
            if (pos != before) __builtin_trap();
            walked = false;
            break;
        }
        if (pos <= before || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) __builtin_trap();
    }
    if (walked != valid) __builtin_trap();

    // As the body of a JSON string, when no byte would need an escape.
    for (const unsigned char c : text)
        if (c == '"' || c == '\\' || c < 0x20) return 0;
    const std::string quoted = "\"" + std::string(text) + "\"";
    const auto value = quillora::plugins::system_http::read_json(quoted, 1);
    if (value.has_value() != valid) __builtin_trap();
    if (value && value->get_ref<const std::string&>() != text) __builtin_trap();

    quillora::vault::json::Reader reader(quoted);
    std::string out;
    if (reader.read_string(out) != valid) __builtin_trap();
    if (valid && out != text) __builtin_trap();
    return 0;
}
