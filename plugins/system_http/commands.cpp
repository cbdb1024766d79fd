#include "plugins/system_http/commands.h"

#include <array>
#include <asio/experimental/awaitable_operators.hpp>

#include "plugins/editions.h"
#include "plugins/system_http/registry.h"
#include "plugins/system_http/validation.h"
#include "plugins/system_http/wire.h"
#include "shell/app.h"
#include "shell/readers.h"
#include "transport/quillora_apple_http.h"

namespace quillora::plugins::system_http {
namespace {

using platform::Task;

// Counted from prepare and separate from the request's own timeout: a stream started exactly 15 s
// after prepare is already refused.
constexpr auto kStreamStartWindow = std::chrono::seconds(15);

void reject(shell::Resolver& resolver, Code code) {
    resolver.reject(Json(std::string(code)));
}

// While armed, ending the command cancels whatever runs under the request id.
class CancelGuard {
  public:
    explicit CancelGuard(std::string id) : id_(std::move(id)) {}
    // A copy would cancel the same id a second time, by when the page may have prepared it again.
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;
    ~CancelGuard() { fire(); }
    void disarm() { id_.reset(); }
    // Empties id_ before cancelling, so the destructor does nothing after an explicit fire.
    void fire() {
        if (auto id = std::exchange(id_, std::nullopt)) cancel_request_by_id(*id);
    }

  private:
    std::optional<std::string> id_;
};

// Called for nonzero results; zero would fall into the default. The number started was just found
// in the registry, so a transport that does not know it is reported as a cancellation.
Code start_result_code(std::int32_t result) {
    switch (result) {
        case QUILLORA_HTTP_DEADLINE_PASSED:
            return kTimeout;
        case QUILLORA_HTTP_UNKNOWN_TRANSFER:
            return kCancelled;
        default:
            return kInvalidRequest;
    }
}

// The reply, looked at before the timer at every wake; nothing when the deadline came first.
template <class T>
Task<std::optional<std::optional<T>>> wait_for_reply(typename platform::OneShot<T>::Receiver& rx,
                                                     platform::Clock& clock,
                                                     platform::Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (rx.recv() || clock.sleep_until(deadline));
    if (first.index() == 0) co_return std::optional<std::optional<T>>(std::move(std::get<0>(first)));
    // One last look once the timer has won, so that a reply landing together with the deadline
    // still counts.
    co_return rx.try_recv();
}

Task<void> prepare(shell::Invoke call, std::shared_ptr<platform::Clock> clock) {
    auto& resolver = call.resolver;
    auto id = shell::read_text(call.message, "id");
    if (!id) co_return resolver.reject(id.error());
    if (auto role = resolve_caller_role(call.message); !role) co_return reject(resolver, role.error());
    if (!is_valid_request_id(*id)) co_return reject(resolver, kInvalidRequest);

    auto& registry = SystemHttpRegistry::global();
    // The lambda cannot end the coroutine itself, so it leaves its verdict here for the code after
    // the lock.
    std::optional<Code> refused;
    std::uint64_t number = 0;
    if (!registry.with_lock([&](auto& map) {
            const auto now = clock->now();
            // Purging comes before the lookup, so an abandoned reservation does not block its id.
            // An id still present after that is refused, and its entry stays as it was.
            SystemHttpRegistry::purge_stale_prepared(map, now);
            if (map.contains(*id)) {
                refused = kInvalidRequest;
                return;
            }
            auto next = TransferCounter::global().next();
            if (!next) {
                refused = kNetwork;
                return;
            }
            number = *next;
            // The request's timeout starts to run here: time the page spends between prepare and
            // fetch is taken off it.
            map.emplace(*id, PendingRequest{number, Prepared{clock->now()}});
        })) {
        co_return reject(resolver, kNetwork);
    }
    if (refused) co_return reject(resolver, *refused);

    const std::int32_t result = quillora_apple_http_prepare(number);

    bool still_ours = false;
    if (!registry.with_lock([&](auto& map) {
            auto it = map.find(*id);
            // The number, not the id, tells whose entry this is. If the id was reserved as 7,
            // cancelled and reserved again as 8 during the transport call, the entry holds 8: it
            // is left alone and 7 alone is cancelled.
            still_ours = it != map.end() && it->second.transfer == number;
            if (still_ours && result != 0) map.erase(it);
        })) {
        co_return reject(resolver, kNetwork);
    }
    if (still_ours) {
        if (result == 0) co_return resolver.resolve(Json(nullptr));
        quillora_apple_http_cancel(number);
        co_return reject(resolver, kNetwork);
    }
    // Cancelled, and perhaps prepared again, while the lock was free.
    quillora_apple_http_cancel(number);
    reject(resolver, result == 0 ? kCancelled : kNetwork);
}

// Picked at compile time; decides the reply type, the timeout ceiling, the registry state and the
// transport function.
enum class Mode { Fetch, Stream };

// Steps after the caller check; the answer, or the code of a failure.
template <Mode mode>
Task<std::expected<std::string, Code>> run_transfer(Request request, std::string_view role,
                                                    std::optional<shell::Channel> page_channel,
                                                    platform::Clock& clock) {
    using Reply = std::conditional_t<mode == Mode::Fetch, FetchReply, HeadReply>;
    constexpr std::uint64_t max_timeout = mode == Mode::Fetch ? kFetchTimeoutMaxMs : kStreamTimeoutMaxMs;
    if (auto invalid = validate_request(request, role, max_timeout)) co_return std::unexpected(*invalid);

    auto [tx, rx] = platform::OneShot<Reply>::make();
    std::optional<Code> refused;
    std::uint64_t number = 0;
    std::chrono::nanoseconds remaining{0};
    auto sender = std::optional(std::move(tx));
    if (!SystemHttpRegistry::global().with_lock([&](auto& map) {
            auto it = map.find(request.id);
            if (it == map.end()) {
                refused = kCancelled;
                return;
            }
            auto* prepared = std::get_if<Prepared>(&it->second.state);
            if (prepared == nullptr) {
                refused = kInvalidRequest;
                return;
            }
            const auto entry_age = age(prepared->prepared_at, clock.now());
            const auto timeout = std::chrono::milliseconds(request.timeout_ms);
            if ((mode == Mode::Stream && entry_age >= kStreamStartWindow) || entry_age > timeout ||
                timeout - entry_age < std::chrono::milliseconds(1)) {
                map.erase(it);
                refused = kTimeout;
                return;
            }
            remaining = timeout - entry_age;
            number = it->second.transfer;
            if constexpr (mode == Mode::Fetch) {
                it->second.state = Fetching{std::move(*sender)};
            } else {
                it->second.state = StreamStarting{std::move(*sender),
                                                  std::make_shared<StreamSink>(std::move(*page_channel))};
            }
        })) {
        co_return std::unexpected(kNetwork);
    }
    sender.reset();
    if (refused) co_return std::unexpected(*refused);

    const auto deadline = clock.now() + remaining;
    request.timeout_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count());
    const std::string json = write_transport_request(request);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
    const auto length = static_cast<std::intptr_t>(json.size());
    const std::int32_t started = mode == Mode::Fetch
                                     ? quillora_apple_http_request(number, bytes, length, &on_fetch_complete)
                                     : quillora_apple_http_stream(number, bytes, length, &on_stream_event);
    if (started != 0) co_return std::unexpected(start_result_code(started));

    auto reply = co_await wait_for_reply<Reply>(rx, clock, deadline);
    if (!reply) co_return std::unexpected(kTimeout);
    if (!*reply) co_return std::unexpected(kNetwork);
    auto& value = **reply;
    if (!value) co_return std::unexpected(value.error());
    if constexpr (mode == Mode::Fetch) {
        co_return std::move(*value);
    } else {
        co_return stream_head_answer(*value).dump();
    }
}

template <Mode mode>
Task<void> transfer_command(shell::Invoke call, std::shared_ptr<platform::Clock> clock) {
    auto& resolver = call.resolver;
    auto value = shell::read_value(call.message, "request");
    if (!value) co_return resolver.reject(value.error());
    auto request = read_request(*value);
    if (!request)
        co_return resolver.reject(shell::invalid_args(call.message.command, "request", request.error()));
    std::optional<shell::Channel> channel;
    if constexpr (mode == Mode::Stream) {
        auto ch = shell::read_channel(call.message, "onEvent");
        if (!ch) co_return resolver.reject(ch.error());
        channel.emplace(std::move(*ch));
    }
    // Argument errors are reported before the caller check, and the contents of the request are
    // validated after it.
    auto role = resolve_caller_role(call.message);
    if (!role) co_return reject(resolver, role.error());

    // Copies the id before the request is moved on.
    CancelGuard guard(request->id);
    auto outcome = co_await run_transfer<mode>(std::move(*request), *role, std::move(channel), *clock);
    if (!outcome) {
        guard.fire();  // the id is free again before the page hears of the failure
        // Its own co_return: clang 16 reads `co_return` of a type-dependent call as returning a value.
        reject(resolver, outcome.error());
        co_return;
    }
    if constexpr (mode == Mode::Stream) guard.disarm();  // the body follows on the channel
    resolver.resolve_json_text(std::move(*outcome));
}

Task<void> cancel(shell::Invoke call) {
    auto& resolver = call.resolver;
    auto id = shell::read_text(call.message, "id");
    if (!id) co_return resolver.reject(id.error());
    if (auto role = resolve_caller_role(call.message); !role) co_return reject(resolver, role.error());
    if (!is_valid_request_id(*id)) co_return reject(resolver, kInvalidRequest);
    // The answer is null whether or not anything was running under the id.
    cancel_request_by_id(*id);
    resolver.resolve(Json(nullptr));
}

}  // namespace

std::expected<std::string_view, Code> resolve_caller_role(const shell::InvokeMessage& message) {
    if (!message.window || message.window->label() != "main" || !message.app)
        return std::unexpected(kInvalidRequest);
    const std::string& identifier = message.app->context().config.identifier;
    // The edition is a copy, but its role is a view of a string literal and stays valid after the
    // return. The school edition gives "school" here, not its vault_role "admin".
    if (const auto edition = edition_for(identifier)) return edition->system_http_role;
    return std::unexpected(kInvalidRequest);
}

// Each waiting task gets its own share of the clock. False means an unknown command, left without
// an answer.
bool system_http_dispatch(shell::Invoke call, const std::shared_ptr<platform::Clock>& clock) {
    const std::string command = call.message.command;
    auto& runtime = platform::Runtime::global();
    if (command == "prepare") {
        runtime.spawn(prepare(std::move(call), clock));
    } else if (command == "fetch") {
        runtime.spawn(transfer_command<Mode::Fetch>(std::move(call), clock));
    } else if (command == "stream") {
        runtime.spawn(transfer_command<Mode::Stream>(std::move(call), clock));
    } else if (command == "cancel") {
        runtime.spawn(cancel(std::move(call)));
    } else {
        return false;
    }
    return true;
}

}  // namespace quillora::plugins::system_http
