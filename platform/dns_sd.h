// DNS-SD service discovery with the conventions of the classic DNS-SD client API: one service
// reference per operation, a descriptor to wait on, replies delivered through C callbacks from
// inside process_result() on the calling thread, flags and error numbers as that API defines them.
// Host names and types in replies are fully qualified (with the final dot).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace quillora::platform::dns_sd {

using Flags = std::uint32_t;
using ErrorType = std::int32_t;

inline constexpr Flags kFlagsMoreComing = 0x1;
inline constexpr Flags kFlagsAdd = 0x2;
inline constexpr Flags kFlagsForceMulticast = 0x400;
inline constexpr std::uint32_t kProtocolIPv4 = 1;

inline constexpr ErrorType kNoError = 0;
inline constexpr ErrorType kErrUnknown = -65537;
inline constexpr ErrorType kErrNoMemory = -65539;
inline constexpr ErrorType kErrBadParam = -65540;
inline constexpr ErrorType kErrNoSuchRecord = -65554;
inline constexpr ErrorType kErrServiceNotRunning = -65563;
inline constexpr ErrorType kErrTimeout = -65568;
inline constexpr ErrorType kErrPolicyDenied = -65570;

// Time to live reported for a live address record. The daemon behind this layer does not pass
// record lifetimes on; it keeps its cache current itself, so a live record gets the usual
// lifetime of a multicast host record.
inline constexpr std::uint32_t kNominalTtlSeconds = 120;

class ServiceRef;

using BrowseReply = void (*)(ServiceRef* ref, Flags flags, std::uint32_t interface_index, ErrorType error,
                             const char* service_name, const char* service_type, const char* domain,
                             void* context);
// `port` is in network byte order.
using ResolveReply = void (*)(ServiceRef* ref, Flags flags, std::uint32_t interface_index, ErrorType error,
                              const char* full_name, const char* host_target, std::uint16_t port,
                              std::uint16_t txt_length, const unsigned char* txt_record, void* context);
using AddrInfoReply = void (*)(ServiceRef* ref, Flags flags, std::uint32_t interface_index, ErrorType error,
                               const char* host_name, const sockaddr* address, std::uint32_t ttl,
                               void* context);

// One running operation. Destroying it ends the operation; no callback runs afterwards.
class ServiceRef {
  public:
    virtual ~ServiceRef() = default;
    // Readable when replies wait; negative when the operation has no descriptor.
    virtual int sock_fd() const = 0;
    // Reads what waits and runs the operation's callbacks on this thread.
    virtual ErrorType process_result() = 0;
};

using ServiceRefPtr = std::unique_ptr<ServiceRef>;

// The latest moment a start call may keep its caller. A start that the daemon has not answered by
// then answers kErrTimeout; whatever it made is finished off and dropped on another thread, and none
// of its callbacks ever runs.
using Deadline = std::chrono::steady_clock::time_point;

class DnsSd {
  public:
    virtual ~DnsSd() = default;
    // Each start call fills `ref` on success and answers the error of the start.
    virtual ErrorType browse(ServiceRefPtr& ref, Flags flags, std::uint32_t interface_index, const char* type,
                             const char* domain, BrowseReply callback, void* context, Deadline until) = 0;
    virtual ErrorType resolve(ServiceRefPtr& ref, Flags flags, std::uint32_t interface_index,
                              const char* name, const char* type, const char* domain, ResolveReply callback,
                              void* context, Deadline until) = 0;
    virtual ErrorType get_addr_info(ServiceRefPtr& ref, Flags flags, std::uint32_t interface_index,
                                    std::uint32_t protocol, const char* host_name, AddrInfoReply callback,
                                    void* context, Deadline until) = 0;
};

// The system's mDNS daemon (Avahi) over its client library and the system bus.
std::shared_ptr<DnsSd> avahi_dns_sd();

}  // namespace quillora::platform::dns_sd
