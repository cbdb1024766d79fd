// URL loading: one HTTPS exchange per request, each on its own connection with no shared cookies,
// credentials, cache or connection reuse; full certificate and host checks; redirects never
// followed; the response head reported before the body; the body in pieces as it arrives; every
// exchange cancellable from any thread; one-shot timers. All delegate calls and timer handlers run
// on the loader's one loop thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::platform::url_loading {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

#ifdef QUILLORA_URL_LOADING_TESTING
// Test builds only: trust an extra CA and send the connection to a loopback port.
struct TestRouting {
    std::string ca_file;     // PEM bundle trusted in place of the system's
    std::string connect_to;  // "HOST:443:127.0.0.1:PORT"
};
#endif

struct Request {
    std::string url;  // absolute https URL
    std::string method;
    HeaderList headers;  // in order; framing fields (Content-Length, Transfer-Encoding, ...) are dropped
    std::optional<std::vector<std::uint8_t>> body;
    std::chrono::nanoseconds timeout{0};  // the whole exchange gives up after this
#ifdef QUILLORA_URL_LOADING_TESTING
    TestRouting routing;
#endif

    // The first value of a field, names compared without regard to case.
    const std::string* header(std::string_view name) const;
};

struct Response {
    int status = 0;
    std::string url;     // the URL this response answers (redirects are never followed)
    HeaderList headers;  // as received, in order
    const std::string* header(std::string_view name) const;
};

enum class Disposition { Allow, Cancel };
enum class Failure { TimedOut, Cancelled, Other };

// Told about one exchange, always on the loop thread and one call at a time.
class Delegate {
  public:
    virtual ~Delegate() = default;
    // The server answered with a redirect; it is not followed and the exchange ends (cancelled).
    virtual void did_refuse_redirect(const Response& response) = 0;
    virtual Disposition did_receive_response(const Response& response) = 0;
    virtual void did_receive_data(std::span<const std::uint8_t> bytes) = 0;
    // Exactly once, last. No failure: the body ended normally.
    virtual void did_complete(std::optional<Failure> failure) = 0;
};

class Exchange {
  public:
    virtual ~Exchange() = default;
    // Ends the exchange; its delegate then hears did_complete(Cancelled) unless it already completed.
    virtual void cancel() = 0;
};

class Timer {
  public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

class Loader {
  public:
    virtual ~Loader() = default;
    // The process's loader, created on first use.
    static Loader& shared();
    static std::expected<std::unique_ptr<Loader>, std::string> create();

    // Starts the exchange at once (from any thread); the delegate is held until did_complete.
    virtual std::shared_ptr<Exchange> start(Request request, std::shared_ptr<Delegate> delegate) = 0;
    // Runs `fire` on the loop thread once `after` has passed, unless cancelled first.
    virtual std::shared_ptr<Timer> schedule(std::chrono::nanoseconds after, std::function<void()> fire) = 0;
};

}  // namespace quillora::platform::url_loading
