// One transfer of the system HTTP transport, from its start to a single end: a deadline timer,
// redirects refused, the response checked, the body buffered or handed on in order, and exactly
// one result (buffered) or one done event (streamed), whichever side ends it first.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/url_loading.h"
#include "transport/http_registry.h"
#include "transport/quillora_apple_http.h"
#include "transport/system_http_codes.h"

namespace quillora::transport {

inline constexpr std::int64_t kImageByteLimit = 20 * 1024 * 1024;
inline constexpr std::int64_t kStreamSuccessByteLimit = 4 * 1024 * 1024;
inline constexpr std::int64_t kStreamOtherByteLimit = 256 * 1024;
// The largest declared body length the buffered result reserves room for ahead of the body (32 MiB,
// the largest document the page works with); a longer body's text grows as it arrives.
inline constexpr std::int64_t kReserveByteLimit = 32 * 1024 * 1024;

using system_http_codes::kCancelled;
using system_http_codes::kImageTooLarge;
using system_http_codes::kInvalidResponse;
using system_http_codes::kNetwork;
using system_http_codes::kRedirect;
using system_http_codes::kTimeout;
// The result a transfer answers when it cannot build its own: the network failure, as JSON.
inline constexpr std::string_view kFallbackResult = R"({"error":"SYSTEM_HTTP_NETWORK"})";

// What a transfer needs of the module: its registry, its clock (ns of monotonic time) and the loader.
struct TransferEnv {
    HTTPRegistry& registry;
    std::uint64_t (*now_ns)();
    platform::url_loading::Loader& loader;
};

class HTTPTransfer final : public platform::url_loading::Delegate,
                           public std::enable_shared_from_this<HTTPTransfer> {
  public:
    HTTPTransfer(TransferEnv env, std::uint64_t id, quillora_http_completion_callback callback,
                 quillora_http_stream_callback stream_callback, platform::url_loading::Request request,
                 std::optional<std::int64_t> image_limit, std::optional<std::uint64_t> deadline);
    HTTPTransfer(const HTTPTransfer&) = delete;
    HTTPTransfer& operator=(const HTTPTransfer&) = delete;

    void start();
    // Ends the transfer once; later calls do nothing. No code: the exchange ended normally.
    void finish(std::optional<std::string_view> code);

    // Delegate calls, on the loader's loop thread.
    void did_refuse_redirect(const platform::url_loading::Response& response) override;
    platform::url_loading::Disposition did_receive_response(
        const platform::url_loading::Response& response) override;
    void did_receive_data(std::span<const std::uint8_t> bytes) override;
    void did_complete(std::optional<platform::url_loading::Failure> failure) override;

  private:
    struct StreamEvent {
        std::int32_t kind = 0;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    bool streamed() const { return stream_callback_ != nullptr; }
    // Queues an event under the lock held by `lock`; answers whether the caller must drain.
    bool queue_event(StreamEvent event);
    // Encodes `bytes` onto the end of the result, under the lock.
    void append_base64(std::span<const std::uint8_t> bytes);
    void drain_events();

    const TransferEnv env_;
    const std::uint64_t id_;
    const quillora_http_completion_callback callback_;
    const quillora_http_stream_callback stream_callback_;
    platform::url_loading::Request request_;
    const std::optional<std::int64_t> image_limit_;
    const std::optional<std::uint64_t> deadline_;

    std::mutex mu_;  // guards everything below
    // The buffered result: its head once the response is in, then the body's Base64 text as the
    // body arrives (whole 3-byte groups; at most 2 bytes wait in the tail).
    std::string result_;
    std::array<std::uint8_t, 3> body_tail_{};
    std::size_t body_tail_count_ = 0;
    std::int64_t body_bytes_ = 0;
    std::optional<platform::url_loading::Response> response_;
    bool head_sent_ = false;
    std::int64_t streamed_bytes_ = 0;
    std::int64_t stream_byte_limit_ = kStreamSuccessByteLimit;
    std::deque<StreamEvent> event_queue_;
    bool draining_ = false;
    std::shared_ptr<platform::url_loading::Exchange> exchange_;
    std::shared_ptr<platform::url_loading::Timer> timer_;
    bool complete_ = false;
};

}  // namespace quillora::transport
