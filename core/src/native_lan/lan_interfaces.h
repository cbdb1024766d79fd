// Which local interfaces count for local-network access, which addresses are private, and which
// single interface an address belongs to. Nothing here opens a socket.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/native_lan/lan_error.h"
#include "platform/net_interfaces.h"

namespace quillora::core::lan {

// Addresses are IPv4 in network byte order throughout.
struct LanInterface {
    std::string name;
    std::uint32_t index = 0;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    bool operator==(const LanInterface&) const = default;
};

using InterfaceList = std::vector<LanInterface>;

inline constexpr std::size_t kMaxInterfaces = 32;
inline constexpr std::size_t kMaxInterfaceEntries = 512;

bool is_rfc1918(std::uint32_t address);
bool in_same_subnet(std::uint32_t interface_address, std::uint32_t netmask, std::uint32_t target);
// Wired or wireless Ethernet: "en" + digits, "eth" + digits, "wlan" + digits, or a predictable
// name ("en" | "wl") + type letter + [0-9a-z]+.
bool is_lan_interface_name(std::string_view name);
bool same_interface_lists(const InterfaceList& a, const InterfaceList& b);
inline bool interface_lists_differ(const InterfaceList& fresh, const InterfaceList& bound) {
    return fresh.size() != bound.size() || !same_interface_lists(fresh, bound);
}

// The guard run between the steps of an enumeration (fenced form); the plain form runs none.
using EnumerationGuard = std::function<std::expected<void, LanError>()>;

std::expected<InterfaceList, LanError> list_lan_interfaces(platform::NetInterfaces& system,
                                                           const EnumerationGuard& guard = {});

std::expected<LanInterface, LanError> interface_for_address(const InterfaceList& list, std::uint32_t target,
                                                            bool index_required, std::uint32_t index);

// Dotted-decimal text of an address in network byte order.
std::string format_ipv4(std::uint32_t address);

}  // namespace quillora::core::lan
