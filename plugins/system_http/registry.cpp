#include "plugins/system_http/registry.h"

#include <pthread.h>

#include <limits>

#include "transport/quillora_apple_http.h"

namespace quillora::plugins::system_http {
namespace {

constexpr auto kPreparedLifetime = std::chrono::seconds(15);

// The transfer number travels in the pointer value itself, so there is nothing to allocate or
// free. This needs pointers wide enough to hold it.
void* cancel_thread_main(void* arg) {
    const auto transfer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(arg));
    quillora_apple_http_cancel(transfer);
    return nullptr;
}

}  // namespace

// The lock is held across the check and the send, so a final event from another thread cannot slip
// in between and be followed by this chunk.
bool StreamSink::send_chunk(std::string event) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    channel_.send_json_text(std::move(event));
    return true;
}

void StreamSink::send_final(std::string event) {
    std::lock_guard lock(mu_);
    // The flag is set before the send, so a second final event is dropped even if the first send
    // throws.
    if (std::exchange(closed_, true)) return;
    channel_.send_json_text(std::move(event));
}

SystemHttpRegistry& SystemHttpRegistry::global() {
    // As it is never deleted, a callback that arrives during process exit still finds a live map.
    static SystemHttpRegistry* registry = new SystemHttpRegistry();  // lives until the process ends
    return *registry;
}

// `fn` must not call with_lock or size() again, since the mutex is not recursive. After a throw
// the map may be half changed, so later callers get false instead of seeing it.
bool SystemHttpRegistry::with_lock(const std::function<void(Map&)>& fn) {
    std::lock_guard lock(mu_);
    if (poisoned_) return false;
    try {
        fn(map_);
    } catch (...) {
        poisoned_ = true;
        throw;
    }
    return true;
}

std::size_t SystemHttpRegistry::size() {
    std::lock_guard lock(mu_);
    return map_.size();
}

// The map is keyed by request id, so a transfer number needs a linear scan. The entry is moved out
// before the erase, which lets the caller answer it after unlocking.
std::optional<PendingRequest> SystemHttpRegistry::remove_by_transfer(Map& map, std::uint64_t transfer) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.transfer == transfer) {
            PendingRequest out = std::move(it->second);
            map.erase(it);
            return out;
        }
    }
    return std::nullopt;
}

// An entry aged 14.9 s stays and one aged exactly 15 s goes. Requests in any other state are kept
// however old they are.
void SystemHttpRegistry::purge_stale_prepared(Map& map, Clock::time_point now) {
    std::erase_if(map, [now](const auto& entry) {
        const auto* prepared = std::get_if<Prepared>(&entry.second.state);
        return prepared != nullptr && age(prepared->prepared_at, now) >= kPreparedLifetime;
    });
}

std::chrono::nanoseconds age(Clock::time_point from, Clock::time_point now) {
    return now > from ? now - from : std::chrono::nanoseconds(0);
}

TransferCounter& TransferCounter::global() {
    static TransferCounter counter;
    return counter;
}

// A failed exchange reloads `value`, so the limit is tested again on each try. From the largest
// value minus one, that number is handed out and the counter then rests at the largest value,
// where every later call returns nothing; a plain increment would wrap to 0.
std::optional<std::uint64_t> TransferCounter::next() {
    std::uint64_t value = next_.load();
    do {
        if (value == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    } while (!next_.compare_exchange_weak(value, value + 1));
    return value;
}

// The stream callbacks cancel through this thread rather than calling back into the transport from
// inside its own call.
void spawn_cancel_thread(std::uint64_t transfer) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, cancel_thread_main,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(transfer))) != 0) {
        return;  // the transfer then runs until the transport ends it
    }
    pthread_setname_np(thread, "syshttp-cancel");
    // Detaching comes last: until then the handle stays valid even if the thread has already
    // finished.
    pthread_detach(thread);
}

// The entry is taken out under the lock, and the transport and the waiter are dealt with after it.
// An unknown id or a poisoned lock leaves `entry` empty and nothing happens.
void cancel_request_by_id(const std::string& id) {
    std::optional<PendingRequest> entry;
    SystemHttpRegistry::global().with_lock([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) {
            entry = std::move(it->second);
            map.erase(it);
        }
    });
    if (!entry) return;
    quillora_apple_http_cancel(entry->transfer);
    // A Prepared entry matches no branch, as it holds neither waiter nor channel to tell.
    std::visit(
        [](auto& state) {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Fetching>) {
                state.waiter.send(std::unexpected(kCancelled));
            } else if constexpr (std::is_same_v<S, StreamStarting>) {
                state.waiter.send(std::unexpected(kCancelled));
            } else if constexpr (std::is_same_v<S, Streaming>) {
                state.channel->send_final(error_event(kCancelled));
            }
        },
        entry->state);
}

void on_fetch_complete(std::uint64_t transfer, const std::uint8_t* bytes, std::intptr_t length) noexcept {
    try {
        std::optional<PendingRequest> entry;
        if (!SystemHttpRegistry::global().with_lock(
                [&](auto& map) { entry = SystemHttpRegistry::remove_by_transfer(map, transfer); })) {
            return;
        }
        if (!entry) return;
        auto* fetching = std::get_if<Fetching>(&entry->state);
        if (fetching == nullptr) return;  // dropped: its waiter, if any, sees the channel closed
        fetching->waiter.send(fetch_answer(bytes, length));
    } catch (...) {
        // Nothing may unwind into the transport; the waiting fetch ends at its deadline.
    }
}

namespace {

void on_head(std::uint64_t transfer, const std::uint8_t* bytes, std::intptr_t length) {
    auto head = read_stream_head(bytes, length);
    // A 200 to 299 status allows 4 MiB of body; a 404 allows 262144 bytes.
    const std::uint64_t limit =
        head && head->status >= 200 && head->status <= 299 ? kStreamSuccessLimit : kStreamOtherLimit;
    std::optional<platform::OneShot<HeadReply>::Sender> waiter;
    std::optional<PendingRequest> dropped;
    const bool locked = SystemHttpRegistry::global().with_lock([&](auto& map) {
        for (auto& [id, entry] : map) {
            if (entry.transfer != transfer) continue;
            if (auto* starting = std::get_if<StreamStarting>(&entry.state)) {
                waiter.emplace(std::move(starting->waiter));
                // The new state takes over the channel and the count before the assignment
                // destroys `starting`. It must be in place before the waiter is told, because
                // on_chunk ignores chunks for an entry that is not yet Streaming.
                entry.state = Streaming{std::move(starting->channel), starting->streamed, limit};
            } else if (auto* streaming = std::get_if<Streaming>(&entry.state)) {
                streaming->limit = limit;
            }
            break;
        }
        if (!head) dropped = SystemHttpRegistry::remove_by_transfer(map, transfer);
    });
    // This comes before the `locked` check, so a transfer with an unreadable head is stopped even
    // when the registry is poisoned.
    if (!head) spawn_cancel_thread(transfer);
    if (!locked) return;
    dropped.reset();
    if (waiter) {
        if (head) {
            waiter->send(std::move(*head));
        } else {
            waiter->send(std::unexpected(kInvalidResponse));
        }
    }
}

void on_chunk(std::uint64_t transfer, const std::uint8_t* bytes, std::intptr_t length) {
    if (bytes == nullptr || length < 1) return;
    std::shared_ptr<StreamSink> channel;
    bool over_limit = false;
    if (!SystemHttpRegistry::global().with_lock([&](auto& map) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (it->second.transfer != transfer) continue;
                auto* streaming = std::get_if<Streaming>(&it->second.state);
                if (streaming == nullptr) return;
                const auto n = static_cast<std::uint64_t>(length);
                channel = streaming->channel;
                // The first test keeps the sum in the second from wrapping. The limit is
                // inclusive: with 4194300 bytes counted and a limit of 4194304, a chunk of 4
                // passes, while a chunk of 5 ends the stream and is not sent.
                if (n > std::numeric_limits<std::uint64_t>::max() - streaming->streamed ||
                    streaming->streamed + n > streaming->limit) {
                    over_limit = true;
                    map.erase(it);
                } else {
                    streaming->streamed += n;
                }
                return;
            }
        })) {
        return;
    }
    // The channel is still empty when no entry matched or the stream has no head yet.
    if (!channel) return;
    if (over_limit) {
        // The entry is already gone, so a done event caused by the cancel cannot produce a second
        // ending.
        channel->send_final(error_event(kInvalidResponse));
        channel.reset();
        spawn_cancel_thread(transfer);
        return;
    }
    if (!channel->send_chunk(chunk_event({bytes, static_cast<std::size_t>(length)}))) {
        // The page can no longer take this stream's events: end it without another event.
        SystemHttpRegistry::global().with_lock(
            [&](auto& map) { (void)SystemHttpRegistry::remove_by_transfer(map, transfer); });
        spawn_cancel_thread(transfer);
    }
}

void on_done(std::uint64_t transfer, const std::uint8_t* bytes, std::intptr_t length) {
    std::optional<PendingRequest> entry;
    if (!SystemHttpRegistry::global().with_lock(
            [&](auto& map) { entry = SystemHttpRegistry::remove_by_transfer(map, transfer); })) {
        return;
    }
    if (!entry) return;
    if (!std::holds_alternative<StreamStarting>(entry->state) &&
        !std::holds_alternative<Streaming>(entry->state))
        return;
    const std::optional<Code> code = read_done_payload(bytes, length);
    if (auto* starting = std::get_if<StreamStarting>(&entry->state)) {
        // Ending before any head means there is no response to hand over, so even a done event
        // without a code is answered with kNetwork.
        starting->waiter.send(std::unexpected(code.value_or(kNetwork)));
    } else if (auto* streaming = std::get_if<Streaming>(&entry->state)) {
        streaming->channel->send_final(code ? error_event(*code) : end_event());
    }
}

}  // namespace

void on_stream_event(std::uint64_t transfer, std::int32_t kind, const std::uint8_t* bytes,
                     std::intptr_t length) noexcept {
    try {
        switch (kind) {
            case QUILLORA_HTTP_EVENT_HEAD:
                return on_head(transfer, bytes, length);
            case QUILLORA_HTTP_EVENT_CHUNK:
                return on_chunk(transfer, bytes, length);
            case QUILLORA_HTTP_EVENT_DONE:
                return on_done(transfer, bytes, length);
            default:
                return;
        }
    } catch (...) {
        // Nothing may unwind into the transport.
    }
}

}  // namespace quillora::plugins::system_http
