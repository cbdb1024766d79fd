// One plain-HTTP GET to a device on the local network, bound to one interface and local address,
// without proxies, redirects, retries or connection reuse. The response is read as a head and
// then piece by piece, so the caller can check each piece before asking for the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::platform {

struct DeviceHttpRequest {
    std::string url;                   // http://A.B.C.D:PORT/path
    std::string interface_name;        // the connection leaves by this interface only
    std::uint32_t local_ipv4 = 0;      // and from this address (network byte order)
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::milliseconds connect_timeout{2000};
    std::chrono::milliseconds request_timeout{5000};
};

struct DeviceHttpError {
    bool timed_out = false;  // the client's time-out or an operating-system "timed out"
    std::string detail;
};

class DeviceHttpResponse {
  public:
    virtual ~DeviceHttpResponse() = default;
    virtual std::uint16_t status() const = 0;
    // Content-Length when the answer declares one.
    virtual std::optional<std::uint64_t> declared_length() const = 0;
    // The value of the first Content-Encoding field, without surrounding white space.
    virtual std::optional<std::string> content_encoding() const = 0;
    // The next piece of the body; none at its end.
    virtual std::expected<std::optional<std::vector<std::uint8_t>>, DeviceHttpError> next_chunk() = 0;
};

class DeviceHttp {
  public:
    virtual ~DeviceHttp() = default;
    // Sends the request and waits for the response head. `abort`, when set by another thread,
    // ends the wait (and any later read) within about 50 ms with an error.
    virtual std::expected<std::unique_ptr<DeviceHttpResponse>, DeviceHttpError> get(
        const DeviceHttpRequest& request, std::shared_ptr<const std::atomic<bool>> abort) = 0;
};

// libcurl.
std::shared_ptr<DeviceHttp> curl_device_http();

}  // namespace quillora::platform
