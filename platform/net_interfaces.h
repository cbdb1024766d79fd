// The system's table of interface addresses (getifaddrs) and the name-to-index lookup
// (if_nametoindex), as plain records. The rules that decide which entries count live with their
// callers; this layer only copies what the system reports.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::platform {

// A socket address of an entry: its family, its length and, for AF_INET, the IPv4 address in
// network byte order (0 for other families).
struct IfSockAddr {
    int family = 0;
    std::uint32_t length = 0;
    std::uint32_t ipv4 = 0;
};

struct IfAddrEntry {
    // The bytes of the name before its NUL; none when the name is missing or has no NUL within
    // its first 16 bytes.
    std::optional<std::string> name;
    unsigned flags = 0;
    std::optional<IfSockAddr> address;
    std::optional<IfSockAddr> netmask;
};

class NetInterfaces {
  public:
    virtual ~NetInterfaces() = default;
    // One read of the table, in the order the system gives it; the error is errno. At most
    // `limit` entries are copied; `truncated` tells that more were present.
    struct Table {
        std::vector<IfAddrEntry> entries;
        bool truncated = false;
    };
    virtual std::expected<Table, int> read_table(std::size_t limit) = 0;
    // if_nametoindex: 0 when there is no such interface.
    virtual std::uint32_t name_to_index(const std::string& name) = 0;
};

// getifaddrs / if_nametoindex of the running system.
std::shared_ptr<NetInterfaces> system_net_interfaces();

}  // namespace quillora::platform
