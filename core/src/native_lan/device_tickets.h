// Candidate devices and the single-use tickets that stand for them on the page.
#pragma once

#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/native_lan/lan_error.h"
#include "core/src/native_lan/lan_interfaces.h"
#include "core/src/native_lan/lan_platform.h"
#include "shell/json.h"

namespace quillora::core::lan {

inline constexpr std::size_t kMaxDevices = 32;
inline constexpr std::chrono::seconds kCandidateLifetime{30};
inline constexpr std::string_view kManualDeviceName = "手动扫描设备候选";

struct DiscoveredDevice {
    std::string name;
    LanInterface interface;
    Instant expiry;
    std::string source;         // "bonjour" or "manual"
    std::uint32_t address = 0;  // network byte order
    std::uint16_t port = 0;
};

struct DeviceTicket {
    DiscoveredDevice device;
    Instant expiry;
};

// A keyed hash whose key is drawn at random for each table, so the page cannot pick tickets that
// collide.
struct TicketHash {
    std::uint64_t key = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
    std::size_t operator()(std::string_view text) const {
        std::uint64_t h = 0xcbf29ce484222325ull ^ key;
        for (unsigned char c : text) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

using TicketTable = std::unordered_map<std::string, DeviceTicket, TicketHash>;

inline TicketTable new_ticket_table() {
    return TicketTable(8, TicketHash{});
}

// The page's view of one ticketed device.
Json write_device(const std::string& ticket, const DiscoveredDevice& device);

// "A.B.C.D" or "A.B.C.D:PORT" (port 80 when absent): a private IPv4 address with a port that is not 0.
std::expected<std::pair<std::uint32_t, std::uint16_t>, LanError> parse_manual_address(std::string_view text);

}  // namespace quillora::core::lan
