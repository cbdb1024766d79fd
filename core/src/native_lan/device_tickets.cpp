/*
 * Converts between devices and their text forms: a ticketed device becomes a JSON record, and a
 * typed address becomes a numeric address and port. The parser accepts one spelling of each
 * address and refuses the rest with a single error.
 */
#include "core/src/native_lan/device_tickets.h"

#include <arpa/inet.h>

namespace quillora::core::lan {
namespace {

std::optional<std::uint32_t> parse_dotted_quad(std::string_view host) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t pos = 0;
    while (parts < 4) {
        std::size_t end = host.find('.', pos);
        if (parts == 3) end = host.size();
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n > 255) return std::nullopt;
        value = (value << 8) | n;
        ++parts;
        pos = end + 1;
    }
    return htonl(value);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Json write_device(const std::string& ticket, const DiscoveredDevice& device) {
    Json out = Json::object();
    out["ticket"] = ticket;
    out["name"] = device.name;
    out["address"] = format_ipv4(device.address);
    out["port"] = device.port;
    out["interfaceIndex"] = device.interface.index;
    out["source"] = device.source;
    out["capabilityState"] = "unverified";
    return out;
}

std::expected<std::pair<std::uint32_t, std::uint16_t>, LanError> parse_manual_address(std::string_view text) {
    const auto invalid = std::unexpected(lan_error("INVALID_ADDRESS"));
    // The longest valid text has 21 characters: 15 for the address, one colon and 5 port digits.
    if (text.empty() || text.size() > 21) return invalid;
    if (is_blank(text.front()) || is_blank(text.back())) return invalid;
    std::string_view host = text;
    std::uint32_t port = 80;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port_text = text.substr(colon + 1);
        host = text.substr(0, colon);
        if (port_text.empty()) return invalid;
        port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return invalid;
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Testing after each digit keeps the value small: it reaches at most 655359 before it
            // is refused, so it cannot overflow.
            if (port > 65535) return invalid;
        }
    }
    const auto address = parse_dotted_quad(host);
    // The missing address must be tested first, because the later terms dereference it.
    if (!address || port == 0 || format_ipv4(*address) != host || !is_rfc1918(*address)) return invalid;
    return std::pair{*address, static_cast<std::uint16_t>(port)};
}

}  // namespace quillora::core::lan
