// The four C entry points. No exception leaves them: a failure inside is a refusal (-1), and a
// cancel that fails does nothing.
#include <expected>
#include <limits>
#include <span>

#include "transport/http_request.h"
#include "transport/http_transfer.h"
#include "transport/quillora_apple_http.h"
#ifdef QUILLORA_TRANSPORT_TESTING
#include "transport/testing.h"
#endif

namespace quillora::transport {
namespace {

// 90 seconds, counted from the time the number was reserved, not from the start of the stream.
constexpr std::uint64_t kStreamWindowNs = 90'000'000'000ULL;

HTTPRegistry& registry() {
    static HTTPRegistry* instance = new HTTPRegistry();  // lives until the process ends
    return *instance;
}

#ifdef QUILLORA_TRANSPORT_TESTING
struct TestState {
    std::mutex mu;
    std::shared_ptr<platform::Clock> clock;
    platform::url_loading::TestRouting routing;
};
TestState& test_state() {
    static TestState* state = new TestState();
    return *state;
}
#endif

// The one clock behind reservations and deadlines. It is steady by default, so changes of the wall
// time neither expire nor prolong a transfer.
std::uint64_t now_ns() {
    std::chrono::steady_clock::time_point t;
#ifdef QUILLORA_TRANSPORT_TESTING
    // The pointer is copied under the lock and the clock is called outside it; the copy keeps the
    // clock alive if set_clock replaces it meanwhile.
    std::shared_ptr<platform::Clock> clock;
    {
        std::lock_guard lock(test_state().mu);
        clock = test_state().clock;
    }
    t = clock ? clock->now() : std::chrono::steady_clock::now();
#else
    t = std::chrono::steady_clock::now();
#endif
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Hands the transfer the same registry and clock function the entry points use, so deadlines are
// measured on one scale.
TransferEnv env() {
    return TransferEnv{registry(), &now_ns, platform::url_loading::Loader::shared()};
}

void route(platform::url_loading::Request& request) {
#ifdef QUILLORA_TRANSPORT_TESTING
    std::lock_guard lock(test_state().mu);
    request.routing = test_state().routing;
#else
    (void)request;
#endif
}

// Gives the code back so that a caller can drop and return in one step. A number with a transfer
// attached keeps its entry, so a faulty second start does not disturb the first.
std::int32_t refuse(std::uint64_t number, std::int32_t code) {
    registry().drop_unattached_reservation(number);
    return code;
}

// The steps both starting entries share: a live reservation and a readable request. A refusal
// drops the unattached reservation, so the number cannot be used again.
std::expected<HTTPRequest, std::int32_t> read_for_start(std::uint64_t number, const std::uint8_t* bytes,
                                                        std::intptr_t length) {
    // An unknown number is -2, a passed deadline -3, unusable input -1. The deadline is checked
    // before the bytes are looked at.
    const auto deadline = registry().reservation_deadline(number);
    if (!deadline) return std::unexpected(-2);
    if (now_ns() >= *deadline) return std::unexpected(refuse(number, -3));
    // The sign is checked before the cast below, which would turn a negative length into a huge
    // size.
    if (bytes == nullptr || length < 1) return std::unexpected(refuse(number, -1));
    auto parsed = read_http_request(std::span(bytes, static_cast<std::size_t>(length)));
    if (!parsed) return std::unexpected(refuse(number, -1));
    return std::move(*parsed);
}

bool has_image_accept(const platform::url_loading::Request& request) {
    const std::string* accept = request.header("accept");
    return accept != nullptr && accept->starts_with("image/");
}

std::int32_t prepare(std::uint64_t number) {
    return registry().reserve(number, now_ns()) ? 0 : -1;
}

std::int32_t request(std::uint64_t number, const std::uint8_t* bytes, std::intptr_t length,
                     quillora_http_completion_callback callback) {
    const auto parsed = read_for_start(number, bytes, length);
    if (!parsed) return parsed.error();
    // Read again because a cancel on another thread may have removed the reservation while the
    // request was being parsed.
    const auto deadline = registry().reservation_deadline(number);
    if (!deadline) return -2;
    auto wire = make_url_request(*parsed, kBufferedTimeoutMaxMs);
    if (!wire) return refuse(number, -1);
    const std::uint64_t now = now_ns();
    // Also keeps the unsigned subtraction below from wrapping to an enormous timeout.
    if (*deadline <= now) return refuse(number, -3);
    // The reservation's deadline bounds the transfer too: reserved at 0 s and started at 8 s, an
    // accepted 10 s timeout is cut to the 7 s left of the 15.
    wire->timeout = std::min(wire->timeout, std::chrono::nanoseconds(*deadline - now));
    route(*wire);
    const auto image_limit =
        has_image_accept(*wire) ? std::optional<std::int64_t>(kImageByteLimit) : std::nullopt;
    auto transfer = std::make_shared<HTTPTransfer>(env(), number, callback, nullptr, std::move(*wire),
                                                   image_limit, *deadline);
    // Attached before it is started, so that a cancel can find a running transfer. When two starts
    // race for one number, the later one to attach gets -1 here and its transfer is never started.
    if (const auto attached = registry().attach_transfer(number, transfer, now_ns()); attached != 0)
        return attached;
    transfer->start();
    return 0;
}

std::int32_t stream(std::uint64_t number, const std::uint8_t* bytes, std::intptr_t length,
                    quillora_http_stream_callback callback) {
    const auto parsed = read_for_start(number, bytes, length);
    if (!parsed) return parsed.error();

    const std::uint64_t now = now_ns();
    const auto created_at = registry().reservation_created_at(number);
    const auto reservation_deadline = registry().reservation_deadline(number);
    if (!created_at || !reservation_deadline) return -2;
    if (now >= *reservation_deadline) return refuse(number, -3);
    auto wire = make_url_request(*parsed, kStreamTimeoutMaxMs);
    if (!wire) return refuse(number, -1);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Both sums are guarded against overflow: the window saturates at the largest value, and a
    // timeout that cannot be added in nanoseconds leaves the window as the limit. Reserved at 0 s
    // and started at 5 s, an accepted 30 s timeout ends the stream at 35 s, and an accepted 88 s
    // one at 90 s instead of 93 s.
    const std::uint64_t limit = *created_at > kMax - kStreamWindowNs ? kMax : *created_at + kStreamWindowNs;
    std::uint64_t stream_deadline = limit;
    if (parsed->timeout_ms <= kMax / 1'000'000 && now <= kMax - parsed->timeout_ms * 1'000'000) {
        stream_deadline = std::min(limit, now + parsed->timeout_ms * 1'000'000);
    }
    if (now >= stream_deadline) return refuse(number, -3);
    wire->timeout = std::min(wire->timeout, std::chrono::nanoseconds(stream_deadline - now));
    route(*wire);
    auto transfer = std::make_shared<HTTPTransfer>(env(), number, nullptr, callback, std::move(*wire),
                                                   std::nullopt, stream_deadline);
    if (const auto attached = registry().attach_transfer(number, transfer, now); attached != 0)
        return attached;
    transfer->start();
    return 0;
}

// The entry is taken out first, so a second cancel finds nothing, and finish runs outside the
// registry's lock. A number without a transfer just loses its reservation; an unknown one changes
// nothing.
void cancel(std::uint64_t number) {
    if (auto transfer = registry().take_reservation(number)) transfer->finish(kCancelled);
}

}  // namespace

#ifdef QUILLORA_TRANSPORT_TESTING
namespace testing {
void route_to_loopback(std::uint16_t port, std::string ca_file) {
    std::lock_guard lock(test_state().mu);
    test_state().routing = {std::move(ca_file),
                            std::string(QUILLORA_API_HOST) + ":443:127.0.0.1:" + std::to_string(port)};
}
void set_clock(std::shared_ptr<platform::Clock> clock) {
    std::lock_guard lock(test_state().mu);
    test_state().clock = std::move(clock);
}
std::size_t reservations() {
    return registry().size();
}
}  // namespace testing
#endif

}  // namespace quillora::transport

using namespace quillora::transport;

extern "C" {

int32_t quillora_apple_http_prepare(uint64_t transfer) {
    try {
        return prepare(transfer);
    } catch (...) {
        return -1;
    }
}

int32_t quillora_apple_http_request(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                    quillora_http_completion_callback callback) {
    try {
        return request(transfer, bytes, length, callback);
    } catch (...) {
        return -1;
    }
}

int32_t quillora_apple_http_stream(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                   quillora_http_stream_callback callback) {
    try {
        return stream(transfer, bytes, length, callback);
    } catch (...) {
        return -1;
    }
}

void quillora_apple_http_cancel(uint64_t transfer) {
    try {
        cancel(transfer);
    } catch (...) {
    }
}

// A second set of names for the same four calls; they forward to the functions above and so share
// their exception barrier.
int32_t quilloraAppleHTTPPrepare(uint64_t transfer) {
    return quillora_apple_http_prepare(transfer);
}
int32_t quilloraAppleHTTPRequest(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                 quillora_http_completion_callback callback) {
    return quillora_apple_http_request(transfer, bytes, length, callback);
}
int32_t quilloraAppleHTTPStream(uint64_t transfer, const uint8_t* bytes, intptr_t length,
                                quillora_http_stream_callback callback) {
    return quillora_apple_http_stream(transfer, bytes, length, callback);
}
void quilloraAppleHTTPCancel(uint64_t transfer) {
    quillora_apple_http_cancel(transfer);
}

}  // extern "C"
