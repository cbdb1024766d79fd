/*
 * Copies the list that getifaddrs returns into plain records, so that callers hold no pointer into
 * system memory. read_table walks the list once and passes the address and netmask of each entry
 * through copy_address, while a unique_ptr frees the list on return. One stateless instance serves
 * the whole process.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/net_interfaces.h"

namespace quillora::platform {
namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::optional<IfSockAddr> copy_address(const sockaddr* sa) {
    // An entry without an address or netmask has a null pointer here, which becomes none rather
    // than family 0.
    if (sa == nullptr) return std::nullopt;
    IfSockAddr out;
    out.family = sa->sa_family;
    // Linux has no sa_len: the length is that of the family's own address structure.
    if (sa->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        out.length = sizeof(sockaddr_in);
        out.ipv4 = in.sin_addr.s_addr;
    } else if (sa->sa_family == AF_INET6) {
        out.length = sizeof(sockaddr_in6);
    }
    return out;
}

class LinuxNetInterfaces final : public NetInterfaces {
  public:
    std::expected<Table, int> read_table(std::size_t limit) override {
        ifaddrs* raw = nullptr;
        if (getifaddrs(&raw) != 0) return std::unexpected(errno);
        std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
        Table table;
        for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
            // Checked before the copy, so a table of exactly `limit` entries is whole: `truncated`
            // is set only when one more is present.
            if (table.entries.size() == limit) {
                table.truncated = true;
                break;
            }
            IfAddrEntry entry;
            if (ifa->ifa_name != nullptr) {
                // The 16 bytes include the NUL: a 15-byte name is kept, 16 bytes without a NUL
                // leave it none.
                const std::size_t n = strnlen(ifa->ifa_name, 16);
                if (n < 16) entry.name = std::string(ifa->ifa_name, n);
            }
            entry.flags = ifa->ifa_flags;
            entry.address = copy_address(ifa->ifa_addr);
            entry.netmask = copy_address(ifa->ifa_netmask);
            table.entries.push_back(std::move(entry));
        }
        return table;
    }

    std::uint32_t name_to_index(const std::string& name) override { return if_nametoindex(name.c_str()); }
};

}  // namespace

std::shared_ptr<NetInterfaces> system_net_interfaces() {
    static const auto instance = std::make_shared<LinuxNetInterfaces>();
    return instance;
}

}  // namespace quillora::platform
