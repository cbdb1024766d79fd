// The address a user types for a manual scanner target: what the parser takes is a private IPv4
// address with a port that is not 0, written back the way it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/native_lan/device_tickets.h"
#include "core/src/native_lan/lan_interfaces.h"

namespace lan = quillora::core::lan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lan::parse_manual_address(text);
    if (!parsed) return 0;
    const auto [address, port] = *parsed;
    if (port == 0 || !lan::is_rfc1918(address)) __builtin_trap();
    const std::string again = lan::format_ipv4(address) + ":" + std::to_string(port);
    if (lan::parse_manual_address(again) != parsed) __builtin_trap();
    return 0;
}
