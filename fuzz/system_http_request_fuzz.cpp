// The "system-http" plugin's reading of the page's request: the argument as the shell parses it,
// the six-member reader, the request checks for each role and timeout bound, and the transport
// request written from an accepted one, which the transport must read back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plugins/system_http/commands.h"
#include "plugins/system_http/validation.h"
#include "plugins/system_http/wire.h"
#include "shell/readers.h"
#include "transport/http_request.h"

using namespace quillora;
namespace sh = quillora::plugins::system_http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    shell::InvokeMessage message;
    message.command = "fetch";
    message.args = shell::Args(std::string(reinterpret_cast<const char*>(data), size));
    // The plugin reads its argument as a value of the arguments' member "request"; a text that
    // is not an object holding one is taken as the request itself.
    Json value;
    if (auto member = shell::read_value(message, "request"))
        value = std::move(*member);
    else
        value = message.args.value();
    auto request = sh::read_request(value);
    if (!request) return 0;
    (void)sh::is_valid_request_id(request->id);
    for (std::string_view role : {"teacher", "school", "guest"}) {
        for (std::uint64_t max : {sh::kFetchTimeoutMaxMs, sh::kStreamTimeoutMaxMs}) {
            if (sh::validate_request(*request, role, max)) continue;
            const std::string wire = sh::write_transport_request(*request);
            const auto bytes = std::as_bytes(std::span(wire));
            const auto back = transport::read_http_request(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            if (!back || back->id != request->id || back->url != request->url ||
                back->method != request->method)
                __builtin_trap();
        }
    }
    return 0;
}
