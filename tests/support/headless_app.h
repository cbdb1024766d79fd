// The whole application wired by run_app on the headless shell, its loop on a thread of its own,
// with synchronous calls for tests.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "app/run_app.h"
#include "shell/headless/headless_backend.h"

namespace quillora::testing {

class HeadlessApp {
  public:
    explicit HeadlessApp(app::RunOptions options = {}) {
        std::promise<void> built;
        auto ready = built.get_future();
        options.make_backend = [this] {
            auto b = std::make_unique<shell::headless::HeadlessBackend>();
            b->allow_any_thread();
            backend_ = b.get();
            return b;
        };
        auto user_built = options.on_built;
        options.on_built = [this, user_built, &built](const shell::AppHandle& app) {
            app_ = app;
            if (user_built) user_built(app);
            // The window exists once the loop has run its first turn.
            backend_->post_main([&built] { built.set_value(); });
        };
        loop_ = std::thread(
            [this, options = std::move(options)]() mutable { code_ = app::run_app(std::move(options)); });
        ready.wait();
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
        std::promise<shell::Answer> answer;
        auto future = answer.get_future();
        backend_->invoke_from(window, command, std::move(args),
                              [&answer](shell::Answer a) { answer.set_value(std::move(a)); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("no answer to " + command);
        }
        return future.get();
    }

    shell::Answer send(shell::IpcRequest request) {
        std::promise<shell::Answer> answer;
        auto future = answer.get_future();
        backend_->invoke(std::move(request), [&answer](shell::Answer a) { answer.set_value(std::move(a)); });
        return future.get();
    }

    // Runs `fn` on the loop's thread and waits for it.
    template <class F>
    void on_main(F fn) {
        std::promise<void> done;
        backend_->post_main([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    shell::headless::HeadlessBackend& backend() { return *backend_; }
    const shell::AppHandle& app() const { return app_; }

  private:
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
