// The platform services the local-network module uses, held by the broker so that tests can put
// fakes in their place before the first command runs.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/device_http.h"
#include "platform/dns_sd.h"
#include "platform/net_interfaces.h"
#include "platform/network_store.h"

namespace quillora::core::lan {

using Instant = platform::Clock::time_point;

struct LanPlatform {
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::NetInterfaces> interfaces;
    platform::NetworkStoreFactory network_store;
    std::shared_ptr<platform::dns_sd::DnsSd> dns_sd;
    std::shared_ptr<platform::DeviceHttp> http;
};

// The running system's services.
LanPlatform system_lan_platform();

}  // namespace quillora::core::lan
