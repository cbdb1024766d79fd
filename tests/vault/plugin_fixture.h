// The vault and push plugins on the headless shell, with a fake keyring, a settable wall clock
// and grants for any window, so that the plugins' own window checks are reached.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "plugins/native_push_plugin.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "tests/fakes/fake_keychain.h"
#include "vault/vault_plugin.h"

namespace quillora::testing {

// Runs an app on a background thread so that a test body can send it plugin commands and block for
// the answers. A derived fixture calls start() from SetUp, which builds the app, starts its loop
// and waits until a second window is open. After that call() posts a command from a named window,
// and outcome() turns the answer into JSON for comparison. The test thread and the plugins share
// the keyring world and the clock, so the clock has its own mutex. TearDown stops the loop and
// then joins it.
inline constexpr const char* kSchoolIdentifier = "com.ombrel.quillora.school";

class PluginFixture : public ::testing::Test {
  protected:
    void start(std::string identifier = kSchoolIdentifier) {
        shell::Builder builder;
        vault::VaultOptions options;
        // The factory captures the shared world by value, so a keychain it makes works on the same
        // items that the test edits through world_.
        options.keychain = [world = world_] { return std::make_unique<FakeKeychain>(world); };
        options.wall_clock = [this] {
            std::lock_guard lock(clock_mu_);
            return now_;
        };
        builder.plugin(vault::vault_plugin(std::move(options))).plugin(plugins::push_plugin());

        shell::GeneratedContext ctx;
        ctx.config.identifier = std::move(identifier);
        ctx.config.windows.push_back(shell::WindowConfig{});
        shell::ResolvedGrant any_window;
        any_window.windows.push_back(*shell::LabelPattern::compile("*"));
        // Names that are no command, such as "vault_other" and "status ", are granted too. Without
        // a grant the shell could refuse them before the plugin's own gate sees them.
        for (const char* name : {"vault_status", "vault_get", "vault_put", "vault_delete", "vault_other",
                                 "Vault_get", "get_token", "status", "set_enabled", "subscribe",
                                 "unsubscribe", "Get_token", "status ", "register"}) {
            ctx.grants.allowed[std::string("plugin:vault|") + name].push_back(any_window);
            ctx.grants.allowed[std::string("plugin:quillora-push|") + name].push_back(any_window);
        }

        auto backend = std::make_unique<shell::headless::HeadlessBackend>();
        backend->allow_any_thread();
        // Ownership moves into the app on the next line, so this raw pointer is how the test still
        // reaches the backend.
        backend_ = backend.get();
        auto app = std::move(builder).build(std::move(backend), std::move(ctx));
        ASSERT_TRUE(app) << app.error();
        app_.emplace(std::move(*app));
        std::promise<void> ready;
        loop_ = std::thread([&] {
            // The window is opened from the loop itself, so once the promise is set the loop is
            // known to be turning and both windows can be used.
            backend_->post_main([&] {
                backend_->open_window("Main");
                ready.set_value();
            });
            app_->run();
        });
        ready.get_future().wait();
    }

    void TearDown() override {
        if (backend_) {
            // The exit must come before the join, which would otherwise wait for a run() that has
            // no reason to return.
            backend_->exit(0);
            loop_.join();
        }
    }

    shell::Answer call(const std::string& plugin, const std::string& command, std::string args = "{}",
                       const std::string& window = "main") {
        std::promise<shell::Answer> answer;
        auto future = answer.get_future();
        backend_->invoke_from(window, "plugin:" + plugin + "|" + command, std::move(args),
                              [&answer](shell::Answer a) { answer.set_value(std::move(a)); });
        // A late answer is recorded as a failure but does not end the function. get() still waits,
        // which keeps the promise alive for the callback that refers to it.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
        return future.get();
    }

    // The answer as {"ok": value} or {"err": value}.
    static Json outcome(const shell::Answer& a) {
        return Json{{a.kind == shell::Answer::Kind::Error ? "err" : "ok", Json::parse(a.json)}};
    }

    void set_now(std::chrono::system_clock::time_point t) {
        std::lock_guard lock(clock_mu_);
        now_ = t;
    }

    std::shared_ptr<FakeKeychain::World> world_ = std::make_shared<FakeKeychain::World>();
    shell::headless::HeadlessBackend* backend_ = nullptr;
    std::optional<shell::App> app_;
    std::thread loop_;
    std::mutex clock_mu_;
    // The odd 123 milliseconds show up in saved_at, so a clock cut down to whole seconds would
    // fail the tests.
    std::chrono::system_clock::time_point now_ =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
};

}  // namespace quillora::testing
