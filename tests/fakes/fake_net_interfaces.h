// An interface table that tests set by hand.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>

#include <map>
#include <mutex>

#include "platform/net_interfaces.h"

namespace quillora::testing {

// Serves an interface table and a name-to-index map that a test sets, in place of the system's
// own. entry() builds rows, set() replaces both collections under one lock, and read_table() and
// name_to_index() answer from them. The two are independent, so a name can be in the table without
// having an index, or the reverse. Addresses are kept in network byte order.
inline std::uint32_t ipv4(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

class FakeNetInterfaces final : public platform::NetInterfaces {
  public:
    // An up, running Ethernet-like entry with an IPv4 address and netmask.
    static platform::IfAddrEntry entry(const std::string& name, const char* address, const char* netmask,
                                       unsigned flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST |
                                                        IFF_MULTICAST) {
        platform::IfAddrEntry e;
        e.name = name;
        e.flags = flags;
        e.address = platform::IfSockAddr{AF_INET, 16, ipv4(address)};
        e.netmask = platform::IfSockAddr{AF_INET, 16, ipv4(netmask)};
        return e;
    }

    void set(std::vector<platform::IfAddrEntry> entries, std::map<std::string, std::uint32_t> indexes) {
        std::lock_guard lock(mu_);
        entries_ = std::move(entries);
        indexes_ = std::move(indexes);
    }
    // Makes read_table() fail until it is called again with 0; name_to_index() is not affected.
    void fail_with(int error) {
        std::lock_guard lock(mu_);
        error_ = error;
    }

    std::expected<Table, int> read_table(std::size_t limit) override {
        std::lock_guard lock(mu_);
        if (error_ != 0) return std::unexpected(error_);
        Table t;
        for (const auto& e : entries_) {
            // Tested before adding, so truncated is set only when an entry is left out: three
            // entries with a limit of 3 give a full table, and with a limit of 2 they give two
            // entries and truncated.
            if (t.entries.size() == limit) {
                t.truncated = true;
                break;
            }
            t.entries.push_back(e);
        }
        return t;
    }
    std::uint32_t name_to_index(const std::string& name) override {
        std::lock_guard lock(mu_);
        auto it = indexes_.find(name);
        // An unknown name gives 0, which is no valid interface index, as with if_nametoindex().
        return it == indexes_.end() ? 0 : it->second;
    }

  private:
    std::mutex mu_;
    std::vector<platform::IfAddrEntry> entries_;
    std::map<std::string, std::uint32_t> indexes_;
    int error_ = 0;
};

}  // namespace quillora::testing
