/*
 * Builds the list of usable private IPv4 interfaces and answers which of them an address belongs
 * to. list_lan_interfaces filters the system table by flags, address family, name and address
 * range, then sorts it and removes duplicates. That fixed order is what lets two lists be compared
 * element by element later. The address helpers take network byte order and convert to host order
 * before doing arithmetic or comparisons.
 */
#include "core/src/native_lan/lan_interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/src/ops/text.h"

namespace quillora::core::lan {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_lower_alnum(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool name_text_ok(std::string_view name) {
    if (name.empty() || name.size() > 15 || !ops::is_valid_utf8(name)) return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        auto cp = ops::next_code_point(name, pos);
        if (!cp) return false;
        if (*cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f)) return false;
    }
    return true;
}

// Addresses are compared in host order so that they sort numerically on every machine. All four
// fields take part, so equal records end up next to each other.
bool record_less(const LanInterface& a, const LanInterface& b) {
    if (a.index != b.index) return a.index < b.index;
    if (a.name != b.name) return a.name < b.name;  // byte-wise; a prefix sorts first
    if (a.address != b.address) return ntohl(a.address) < ntohl(b.address);
    return ntohl(a.netmask) < ntohl(b.netmask);
}

// Calling an empty std::function would throw, so an absent guard counts as success.
std::expected<void, LanError> run(const EnumerationGuard& guard) {
    if (guard) return guard();
    return {};
}

}  // namespace

bool is_rfc1918(std::uint32_t address) {
    const std::uint32_t a = ntohl(address);
    const unsigned first = a >> 24, second = (a >> 16) & 0xff;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool in_same_subnet(std::uint32_t interface_address, std::uint32_t netmask, std::uint32_t target) {
    if (!is_rfc1918(target) || !is_rfc1918(interface_address)) return false;
    const std::uint32_t mask = ntohl(netmask);
    // Masks of /0, /31 and /32 are refused. Zero needs its own test, because mask - 1 would wrap
    // to all ones and pass the next check.
    if (mask == 0 || mask == 0xffffffffu || mask == 0xfffffffeu) return false;
    if ((mask | (mask - 1)) != 0xffffffffu) return false;  // contiguous ones
    const std::uint32_t ifa = ntohl(interface_address), t = ntohl(target);
    if ((ifa & mask) != (t & mask)) return false;
    const std::uint32_t host = t & ~mask;
    // The network and broadcast addresses are no targets: in a /24 these end in .0 and .255.
    if (host == 0 || host == ~mask) return false;
    return t != ifa;
}

bool is_lan_interface_name(std::string_view name) {
    if (name.size() > 15) return false;
    if (name.starts_with("en") && all_digits(name.substr(2))) return true;
    if (name.starts_with("eth") && all_digits(name.substr(3))) return true;
    if (name.starts_with("wlan") && all_digits(name.substr(4))) return true;
    // Four characters guarantee a type letter and a non-empty tail. "enp3s0" splits into "en",
    // type "p" and tail "3s0".
    if ((name.starts_with("en") || name.starts_with("wl")) && name.size() >= 4) {
        constexpr std::string_view kTypes = "ospxPvbaic";
        return kTypes.find(name[2]) != std::string_view::npos && all_lower_alnum(name.substr(3));
    }
    return false;
}

bool same_interface_lists(const InterfaceList& a, const InterfaceList& b) {
    // The sizes must be compared first, since this form of std::equal reads as many elements from
    // b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::expected<InterfaceList, LanError> list_lan_interfaces(platform::NetInterfaces& system,
                                                           const EnumerationGuard& guard) {
    if (auto g = run(guard); !g) return std::unexpected(g.error());
    auto table = system.read_table(kMaxInterfaceEntries);
    if (!table) return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));
    // The guard runs again after each system call, so a stop that arrives during the call ends the
    // enumeration before its result is used.
    if (auto g = run(guard); !g) return std::unexpected(g.error());
    // A cut-off table is an error, because a partial list could pass for a changed network when
    // compared with a full one.
    if (table->truncated) return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));

    InterfaceList list;
    constexpr unsigned kMask = IFF_UP | IFF_LOOPBACK | IFF_POINTOPOINT | IFF_RUNNING;
    for (const platform::IfAddrEntry& entry : table->entries) {
        if (auto g = run(guard); !g) return std::unexpected(g.error());
        // Up and running must both be set, and loopback and point-to-point both clear.
        if ((entry.flags & kMask) != (IFF_UP | IFF_RUNNING)) continue;
        if (!entry.address || !entry.netmask) continue;
        if (entry.address->family != AF_INET || entry.address->length != 16) continue;
        if (entry.netmask->family != AF_INET || entry.netmask->length != 16) continue;
        if (!entry.name || !name_text_ok(*entry.name) || !is_lan_interface_name(*entry.name)) continue;
        if (auto g = run(guard); !g) return std::unexpected(g.error());
        const std::uint32_t index = system.name_to_index(*entry.name);
        if (auto g = run(guard); !g) return std::unexpected(g.error());
        if (index == 0 || !is_rfc1918(entry.address->ipv4)) continue;
        list.push_back({*entry.name, index, entry.address->ipv4, entry.netmask->ipv4});
        // The limit applies before duplicates are removed, so a 33rd accepted entry fails the call
        // even if it repeats an earlier one.
        if (list.size() > kMaxInterfaces) return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));
    }
    std::stable_sort(list.begin(), list.end(), record_less);
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (auto g = run(guard); !g) return std::unexpected(g.error());
    if (list.empty()) return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));
    return list;
}

std::expected<LanInterface, LanError> interface_for_address(const InterfaceList& list, std::uint32_t target,
                                                            bool index_required, std::uint32_t index) {
    auto matches = [&](const LanInterface& i) {
        return in_same_subnet(i.address, i.netmask, target) && (!index_required || i.index == index);
    };
    auto first = std::find_if(list.begin(), list.end(), matches);
    if (first == list.end()) return std::unexpected(lan_error("INVALID_ADDRESS"));
    // Several matches on one interface index are fine and the first in list order wins. Matches on
    // different indexes are ambiguous, so the call fails rather than picking one.
    for (auto it = std::next(first); it != list.end(); ++it)
        if (matches(*it) && it->index != first->index)
            return std::unexpected(lan_error("NETWORK_UNAVAILABLE"));
    return *first;
}

std::string format_ipv4(std::uint32_t address) {
    const std::uint32_t a = ntohl(address);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

}  // namespace quillora::core::lan
