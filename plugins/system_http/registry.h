// The process-wide registry of the page's requests, from prepare to their end, and the callbacks
// through which the native transport reports back. Every terminal transition removes the entry
// first, so a request gets at most one answer and at most one final channel event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/runtime.h"
#include "plugins/system_http/codes.h"
#include "plugins/system_http/wire.h"
#include "shell/channel.h"

namespace quillora::plugins::system_http {

inline constexpr std::uint64_t kStreamSuccessLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kStreamOtherLimit = 256 * 1024;

// The page's channel for one stream. Sends are serialised, and the first final event (end or
// error) closes it: nothing reaches the page after it, whichever threads race to send.
class StreamSink {
  public:
    explicit StreamSink(shell::Channel channel) : channel_(std::move(channel)) {}
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;
    // False when the channel is closed already.
    bool send_chunk(std::string event);
    void send_final(std::string event);

  private:
    std::mutex mu_;
    shell::Channel channel_;
    bool closed_ = false;
};

using FetchReply = std::expected<std::string, Code>;  // the answer's text
using HeadReply = std::expected<StreamHead, Code>;
using Clock = std::chrono::steady_clock;

struct Prepared {
    Clock::time_point prepared_at;
};
struct Fetching {
    platform::OneShot<FetchReply>::Sender waiter;
};
struct StreamStarting {
    platform::OneShot<HeadReply>::Sender waiter;
    std::shared_ptr<StreamSink> channel;
    std::uint64_t streamed = 0;
    std::uint64_t limit = kStreamSuccessLimit;
};
struct Streaming {
    std::shared_ptr<StreamSink> channel;
    std::uint64_t streamed = 0;
    std::uint64_t limit = kStreamSuccessLimit;
};

struct PendingRequest {
    std::uint64_t transfer = 0;
    std::variant<Prepared, Fetching, StreamStarting, Streaming> state;
};

class SystemHttpRegistry {
  public:
    using Map = std::unordered_map<std::string, PendingRequest>;

    // The process's registry, created on first use and never destroyed.
    static SystemHttpRegistry& global();

    // Runs `fn` on the map under the lock; false, without running it, when the lock is poisoned.
    // A holder that throws poisons the lock for good.
    bool with_lock(const std::function<void(Map&)>& fn);

    // Removes the first entry holding this transfer number (under the lock).
    static std::optional<PendingRequest> remove_by_transfer(Map& map, std::uint64_t transfer);
    // Drops Prepared entries 15 whole seconds old or more (under the lock).
    static void purge_stale_prepared(Map& map, Clock::time_point now);

    std::size_t size();
    void poison_for_testing() { poisoned_ = true; }

  private:
    std::mutex mu_;
    bool poisoned_ = false;
    Map map_;
};

// Transfer numbers: 1, 2, ...; never 0, never reused, never the largest value.
class TransferCounter {
  public:
    explicit TransferCounter(std::uint64_t first = 1) : next_(first) {}
    static TransferCounter& global();
    std::optional<std::uint64_t> next();

  private:
    std::atomic<std::uint64_t> next_;
};

// Whole seconds from `from` to `now`; a reading before `from` counts as zero.
std::chrono::nanoseconds age(Clock::time_point from, Clock::time_point now);

// Removes the entry under `id`, cancels its transfer and tells its waiter or channel.
void cancel_request_by_id(const std::string& id);

// A detached "syshttp-cancel" thread that cancels the transfer; skipped if it cannot start.
void spawn_cancel_thread(std::uint64_t transfer);

// The transport's callbacks.
void on_fetch_complete(std::uint64_t transfer, const std::uint8_t* bytes, std::intptr_t length) noexcept;
void on_stream_event(std::uint64_t transfer, std::int32_t kind, const std::uint8_t* bytes,
                     std::intptr_t length) noexcept;

}  // namespace quillora::plugins::system_http
