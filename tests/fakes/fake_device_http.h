// A device HTTP client that answers from a scripted response and records the requests.
#pragma once

#include <mutex>

#include "platform/device_http.h"

namespace quillora::testing {

// Answers get() from a stored script and hands back a response object that plays the scripted
// chunks one by one. The script is copied for each request, not used up, so it keeps answering
// until script() replaces it. The mutex covers the script and the request log, while a response
// works on its own copy and needs no lock.
struct ScriptedResponse {
    std::uint16_t status = 200;
    // Independent of the chunks, so a test can declare a length that differs from the bytes
    // delivered.
    std::optional<std::uint64_t> declared_length;
    std::optional<std::string> content_encoding;
    std::vector<std::string> chunks;
    std::optional<platform::DeviceHttpError> head_error;
    std::optional<platform::DeviceHttpError> body_error;  // after the chunks
    std::function<void()> on_send;                        // runs when the request is sent
};

class FakeDeviceHttp final : public platform::DeviceHttp {
  public:
    void script(ScriptedResponse r) {
        std::lock_guard lock(mu_);
        next_ = std::move(r);
    }
    std::vector<platform::DeviceHttpRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

    // The request is logged even when the script ends in an error. The second argument is ignored,
    // so a test that wants something to happen during a request uses on_send.
    std::expected<std::unique_ptr<platform::DeviceHttpResponse>, platform::DeviceHttpError> get(
        const platform::DeviceHttpRequest& request, std::shared_ptr<const std::atomic<bool>>) override {
        ScriptedResponse r;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
            r = next_;
        }
        // Runs outside the lock, so the hook may call script() or requests(). A script set here
        // applies to the next request, since this one already has its copy.
        if (r.on_send) r.on_send();
        if (r.head_error) return std::unexpected(*r.head_error);
        return std::make_unique<Response>(std::move(r));
    }

  private:
    class Response final : public platform::DeviceHttpResponse {
      public:
        explicit Response(ScriptedResponse r) : r_(std::move(r)) {}
        std::uint16_t status() const override { return r_.status; }
        std::optional<std::uint64_t> declared_length() const override { return r_.declared_length; }
        std::optional<std::string> content_encoding() const override { return r_.content_encoding; }
        // Hands out the chunks in order, then body_error if set, otherwise nullopt for the end. An
        // empty scripted chunk comes back as an empty vector, which is not the end. Calls after
        // the last chunk repeat the same final answer.
        std::expected<std::optional<std::vector<std::uint8_t>>, platform::DeviceHttpError> next_chunk()
            override {
            if (next_ < r_.chunks.size()) {
                const auto& c = r_.chunks[next_++];
                return std::vector<std::uint8_t>(c.begin(), c.end());
            }
            if (r_.body_error) return std::unexpected(*r_.body_error);
            return std::nullopt;
        }

      private:
        ScriptedResponse r_;
        std::size_t next_ = 0;
    };

    mutable std::mutex mu_;
    ScriptedResponse next_;
    std::vector<platform::DeviceHttpRequest> requests_;
};

}  // namespace quillora::testing
