// What the transport hands the "system-http" plugin: the strict JSON reader itself (at a small and
// at the plugin's nesting bound), and the buffered result, stream head and done payload readers,
// with the answers the page would get from what they accept; the fetch's answer built straight
// from the bytes is held to the one built from the record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/system_http/json_reader.h"
#include "plugins/system_http/wire.h"

namespace sh = quillora::plugins::system_http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t depth : {std::size_t{4}, std::size_t{128}}) {
        if (auto value = sh::read_json(text, depth)) {
            // Whatever the reader accepts is a value nlohmann's own parser takes the same way.
            const auto again = quillora::Json::parse(value->dump(), nullptr, false);
            if (again.is_discarded() || again != *value) __builtin_trap();
            (void)sh::error_code_from_result(*value);
        }
    }
    const auto length = static_cast<std::intptr_t>(size);
    // The fetch's answer taken straight from the bytes is the record's answer, or the same code.
    auto result = sh::read_buffered_result(data, length);
    const auto answer = sh::fetch_answer(data, length);
    if (result.has_value() != answer.has_value()) __builtin_trap();
    if (result && sh::response_answer(std::move(*result)) != *answer) __builtin_trap();
    if (!result && result.error() != answer.error()) __builtin_trap();
    if (auto head = sh::read_stream_head(data, length)) (void)sh::stream_head_answer(*head).dump();
    if (auto code = sh::read_done_payload(data, length)) (void)sh::error_event(*code);
    return 0;
}
