// Shared pieces of the transport's server tests: a proxy-free environment, transfer numbers of
// their own, request JSON, and a collector of what the transport's callbacks receive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/transport/https_server.h"
#include "transport/quillora_apple_http.h"
#include "transport/testing.h"

namespace quillora::testing {

// The desktop's proxy settings would send loopback traffic elsewhere; the tests run without them.
inline void clear_proxy_environment() {
    // The environment is case-sensitive, so each name is removed in both spellings, and the two
    // no_proxy names go with the rest. Removing a name that is not set does nothing, so this may
    // run more than once. It changes the environment of the whole process, so call it before
    // threads that read the environment start.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

// Hands out 1000000000 first, then 1000000001, and so on. The function is inline, so its static
// counter is shared by every source file that includes this header. Callbacks keeps what it got
// under a number until the process ends, so a number used twice would mix two transfers.
inline std::uint64_t fresh_transfer_number() {
    static std::atomic<std::uint64_t> next{1'000'000'000};
    return next++;
}

// The path is appended to the origin as it is, so it has to bring its own leading slash. The body
// is not encoded here: the caller passes text that is already base64. No body becomes JSON null,
// while an empty string stays an empty string.
inline std::string transport_request(const std::string& path, const std::string& method = "GET",
                                     nlohmann::json headers = nlohmann::json::array(),
                                     std::optional<std::string> body = std::nullopt,
                                     std::uint64_t timeout_ms = 5000) {
    nlohmann::json r = {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                        {"url", std::string(QUILLORA_API_ORIGIN) + path},
                        {"method", method},
                        {"headers", std::move(headers)},
                        {"bodyBase64", body ? nlohmann::json(*body) : nlohmann::json(nullptr)},
                        {"timeoutMs", timeout_ms}};
    return r.dump();
}

// bytes is empty when the callback passed a null pointer, which stays distinct from a zero-length
// string. A kind of 2 is what events() takes as the end of a stream.
struct StreamEvent {
    std::int32_t kind;
    std::optional<std::string> bytes;
};

// What the callbacks were given, per transfer number.
class Callbacks {
  public:
    static Callbacks& get() {
        static Callbacks c;
        return c;
    }
    static void on_complete(std::uint64_t n, const std::uint8_t* b, std::intptr_t len) {
        auto& c = get();
        std::lock_guard lock(c.mu_);
        c.results_[n].push_back(std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(len)));
        c.cv_.notify_all();
    }
    static void on_stream(std::uint64_t n, std::int32_t kind, const std::uint8_t* b, std::intptr_t len) {
        auto& c = get();
        std::lock_guard lock(c.mu_);
        c.events_[n].push_back({kind, b ? std::optional(std::string(reinterpret_cast<const char*>(b),
                                                                    static_cast<std::size_t>(len)))
                                        : std::nullopt});
        c.cv_.notify_all();
    }
    // The buffered result, once it came.
    std::optional<nlohmann::json> result(std::uint64_t n,
                                         std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, wait, [&] { return !results_[n].empty(); })) return std::nullopt;
        return nlohmann::json::parse(results_[n].front());
    }
    // The same, as the bytes the callback was given.
    std::optional<std::string> raw_result(std::uint64_t n,
                                          std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, wait, [&] { return !results_[n].empty(); })) return std::nullopt;
        return results_[n].front();
    }
    bool wait_result(std::uint64_t n, std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, wait, [&] { return !results_[n].empty(); });
    }
    std::size_t result_count(std::uint64_t n) {
        std::lock_guard lock(mu_);
        return results_[n].size();
    }
    // Every event up to and including done.
    std::vector<StreamEvent> events(std::uint64_t n, std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, wait, [&] { return !events_[n].empty() && events_[n].back().kind == 2; });
        return events_[n];
    }
    bool wait_for_events(std::uint64_t n, std::size_t count,
                         std::chrono::seconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, wait, [&] { return events_[n].size() >= count; });
    }

  private:
    // Guards both maps, which the callbacks fill and the tests read. Even the readers need it for
    // writing, since operator[] adds an empty entry for an unknown number.
    std::mutex mu_;
    // Shared by waiters for different numbers and for both maps, hence notify_all: waking a single
    // thread could pick one whose condition is still false.
    std::condition_variable cv_;
    std::map<std::uint64_t, std::vector<std::string>> results_;
    std::map<std::uint64_t, std::vector<StreamEvent>> events_;
};

}  // namespace quillora::testing
