// DNS-SD discovery of eSCL scanners ("_uscan._tcp" in "local.") on the bound interfaces: browse,
// then per service a resolve and an address lookup, every answer checked and every step fenced by
// the session's step guard. Runs on one blocking-pool thread; callbacks run on that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/src/native_lan/lan_broker.h"
#include "platform/dns_sd.h"

namespace quillora::core::lan {

inline constexpr std::size_t kMaxBrowseInterfaces = 4;
inline constexpr std::chrono::seconds kBrowseWindow{2};
inline constexpr std::chrono::milliseconds kResolveWindow{400};
inline constexpr std::chrono::milliseconds kAddressWindow{400};
inline constexpr std::chrono::milliseconds kPollSlice{50};
inline constexpr std::uint64_t kMaxBrowseReplies = 512;
inline constexpr std::size_t kMaxBrowsedServices = 64;
inline constexpr std::uint64_t kMaxAddressReplies = 32;
inline constexpr std::uint16_t kMaxTxtLength = 4096;
inline constexpr std::uint32_t kMinTtlSeconds = 30;

struct DiscoveryResult {
    std::vector<DiscoveredDevice> devices;
    bool truncated = false;
};

std::expected<DiscoveryResult, LanError> run_dns_sd_discovery(platform::dns_sd::DnsSd& dns_sd,
                                                              const InterfaceList& bound,
                                                              Instant step_deadline,
                                                              const SessionRef& session);

LanError dns_sd_error_code(platform::dns_sd::ErrorType error);
// A NUL-ended text of at most `limit` bytes, valid UTF-8, not empty, free of control characters.
std::optional<std::string> read_dns_sd_text(const char* text, std::size_t limit);
bool is_local_host_name(std::string_view name);

// Process-wide: a DNS-SD discovery task exists.
std::atomic<bool>& discovery_running();

}  // namespace quillora::core::lan
