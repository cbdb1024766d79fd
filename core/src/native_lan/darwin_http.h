// The capability probe's HTTP step: one plain-HTTP GET of the eSCL capability document from a
// ticketed device, over the interface it was found on, with every answer checked strictly.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "core/src/native_lan/lan_broker.h"
#include "platform/device_http.h"

namespace quillora::core::lan {

inline constexpr std::size_t kMaxCapabilityBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kProbeStep{5};
inline constexpr std::chrono::seconds kProbeConnectTimeout{2};
inline constexpr std::chrono::seconds kProbeRequestTimeout{5};
inline constexpr std::string_view kCapabilityPath = "/eSCL/ScannerCapabilities";

struct ProbeStep {
    DeviceTicket ticket;
    InterfaceList bound;
    SessionRef session;
    EpochBinding epoch;
};

struct ProbeDocument {
    std::string xml;
    std::string sha256;
    std::uint64_t byte_length = 0;
};

LanError map_lan_http_error(const platform::DeviceHttpError& error);

// The capability checks of a received document (size, NUL, UTF-8, DOCTYPE/ENTITY markers).
std::expected<void, LanError> check_capability_document(std::string_view body);

std::expected<ProbeDocument, LanError> send_lan_http_request(const LanPlatform& platform,
                                                             const ProbeStep& step,
                                                             std::shared_ptr<const std::atomic<bool>> abort);

}  // namespace quillora::core::lan
