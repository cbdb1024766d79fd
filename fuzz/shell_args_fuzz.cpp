// The shell's argument readers over one call's arguments text: every reader for the members a
// command may ask for, then the channel argument form on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/channel.h"
#include "shell/readers.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    shell::InvokeMessage message;
    message.command = "fuzz";
    message.args = shell::Args(std::string(input));
    // The answer a command gives: a refusal text or the value, dumped as the page would get it.
    for (std::string_view key : {"a", "id", "request", "payload", "onEvent", "target"}) {
        if (auto v = shell::read_text(message, key); !v) (void)v.error().dump();
        (void)shell::read_bool(message, key);
        (void)shell::read_u64(message, key);
        if (auto v = shell::read_value(message, key)) (void)v->dump();
        (void)shell::read_channel(message, key);
    }
    if (auto id = shell::Channel::parse_arg(input)) {
        if (shell::Channel::parse_arg(shell::Channel::arg_text(*id)) != id) __builtin_trap();
    }
    return 0;
}
