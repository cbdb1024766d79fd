/*
 * Assembles the services of the running system into one LanPlatform; the initialisers are
 * positional, so they must follow the order of its fields.
 */
#include "core/src/native_lan/lan_platform.h"

namespace quillora::core::lan {

LanPlatform system_lan_platform() {
    return LanPlatform{
        platform::steady_clock(),
        platform::system_net_interfaces(),
        [](platform::NetworkStore::ChangeCallback cb) {
            return platform::open_netlink_network_store(std::move(cb));
        },
        platform::dns_sd::avahi_dns_sd(),
        platform::curl_device_http(),
    };
}

}  // namespace quillora::core::lan
