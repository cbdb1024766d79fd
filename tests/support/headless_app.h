// The whole application wired by run_app on the headless shell, its loop on a thread of its own,
// with synchronous calls for tests.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/run_app.h"
#include "shell/headless/handoff.h"
#include "shell/headless/headless_backend.h"

namespace quillora::testing {

class HeadlessApp {
  public:
    explicit HeadlessApp(app::RunOptions options = {}) {
        auto built = std::make_shared<shell::headless::Handoff<bool>>();
        options.make_backend = [this] {
            auto b = std::make_unique<shell::headless::HeadlessBackend>();
            b->allow_any_thread();
            backend_ = b.get();
            return b;
        };
        auto user_built = options.on_built;
        options.on_built = [this, user_built, built](const shell::AppHandle& app) {
            app_ = app;
            if (user_built) user_built(app);
            // The window exists once the loop has run its first turn.
            backend_->post_main([built] { built->set(true); });
        };
        loop_ = std::thread(
            [this, options = std::move(options)]() mutable { code_ = app::run_app(std::move(options)); });
        built->wait();
    }

    ~HeadlessApp() {
        backend_->exit(0);
        loop_.join();
    }

    shell::Answer call(const std::string& command, const Json& args = Json::object(),
                       const std::string& window = "main") {
        return call_raw(command, args.dump(), window);
    }

    shell::Answer call_raw(const std::string& command, std::string args, const std::string& window = "main") {
        // Shared with the sink: an answer that comes after the timeout must still have a slot.
        auto answer = answer_slot();
        backend_->invoke_from(window, command, std::move(args),
                              [answer](shell::Answer a) { answer->set(std::move(a)); });
        if (!answer->wait_for(std::chrono::seconds(30))) throw std::runtime_error("no answer to " + command);
        return answer->take();
    }

    shell::Answer send(shell::IpcRequest request) {
        auto answer = answer_slot();
        backend_->invoke(std::move(request), [answer](shell::Answer a) { answer->set(std::move(a)); });
        answer->wait();
        return answer->take();
    }

    // Runs `fn` on the loop's thread and waits for it.
    template <class F>
    void on_main(F fn) {
        auto done = std::make_shared<shell::headless::Handoff<bool>>();
        backend_->post_main([&fn, done] {
            fn();
            done->set(true);
        });
        done->wait();
    }

    shell::headless::HeadlessBackend& backend() { return *backend_; }
    const shell::AppHandle& app() const { return app_; }

  private:
    // The calling thread's answer slot, used again once the sink of its last call is gone. A fresh
    // slot per call is often freed by the loop's thread (its reference the last one), and freeing
    // what the caller allocated takes the allocator lock of the caller's arena just as the caller
    // allocates for its next call: the two threads then sleep on that lock.
    static std::shared_ptr<shell::headless::Handoff<shell::Answer>> answer_slot() {
        thread_local std::shared_ptr<shell::headless::Handoff<shell::Answer>> slot;
        if (slot && slot.use_count() == 1) {
            slot->reset();
        } else {
            slot = std::make_shared<shell::headless::Handoff<shell::Answer>>();
        }
        return slot;
    }

    shell::headless::HeadlessBackend* backend_ = nullptr;
    shell::AppHandle app_;
    std::thread loop_;
    int code_ = 0;
};

// The error text of an answer, or "" when it is not an error holding a string.
inline std::string error_text(const shell::Answer& a) {
    if (a.kind != shell::Answer::Kind::Error) return "";
    const Json v = Json::parse(a.json, nullptr, false);
    return v.is_string() ? v.get<std::string>() : a.json;
}

}  // namespace quillora::testing
