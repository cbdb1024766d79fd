// The Android bridge's reply record, read against a binding at each of its stages: the started
// mark and the classification of the whole reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/src/native_lan/android_scope_wire.h"
#include "shell/args.h"

namespace lan = quillora::core::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reply as a value the shell's bounded JSON reader builds.
    const quillora::shell::Args args(std::string(reinterpret_cast<const char*>(data), size));
    const quillora::Json& reply = args.value();
    for (int stage = 0; stage <= 5; ++stage) {
        lan::BridgeBinding binding;
        binding.stage = stage;
        binding.key = {*lan::parse_strict_uuid_v4("8a1f3c52-6b7d-4e2a-9c3b-1d2e3f4a5b6c"),
                       *lan::parse_strict_uuid_v4("0b2c4d6e-8f10-4a12-b314-151617181920")};
        binding.ticket = *lan::parse_strict_uuid_v4("f0e1d2c3-b4a5-4968-8776-655443322110");
        (void)lan::check_bridge_header(reply, binding);
        (void)lan::classify_bridge_reply(reply, binding);
        (void)lan::read_bridge_reply_value(reply, binding);
    }
    return 0;
}
