// The "system-http" plugin on the headless shell, its loop on a thread of its own, granted like
// the product grants it (every window label here, so the plugin's own window check shows), with
// the page's channel messages collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "plugins/system_http_plugin.h"
#include "shell/headless/headless_backend.h"

namespace quillora::testing {

class PluginApp {
  public:
    explicit PluginApp(std::shared_ptr<platform::Clock> clock,
                       std::string identifier = "com.ombrel.quillora.school") {
        shell::Builder builder;
        builder.plugin(plugins::system_http_plugin(std::move(clock)));
        shell::GeneratedContext ctx;
        ctx.config.identifier = std::move(identifier);
        ctx.config.windows.push_back(shell::WindowConfig{});
        shell::ResolvedGrant grant;
        grant.windows.push_back(*shell::LabelPattern::compile("*"));
        for (auto c : {"prepare", "fetch", "stream", "cancel", "get"})
            ctx.grants.allowed[std::string("plugin:system-http|") + c].push_back(grant);
        auto backend = std::make_unique<shell::headless::HeadlessBackend>();
        backend->allow_any_thread();
        backend_ = backend.get();
        auto app = std::move(builder).build(std::move(backend), std::move(ctx));
        if (!app) throw std::runtime_error(app.error());
        app_.emplace(std::move(*app));
        std::promise<void> ready;
        loop_ = std::thread([&] {
            backend_->post_main([&] {
                backend_->open_window("other");
                ready.set_value();
            });
            app_->run();
        });
        ready.get_future().wait();
        backend_->set_channel_observer([this](const std::string&, std::uint64_t id, const std::string& json) {
            std::lock_guard lock(mu_);
            channels_[id].push_back(Json::parse(json));
            cv_.notify_all();
        });
    }
    ~PluginApp() {
        backend_->exit(0);
        loop_.join();
    }

    // The shell's answer as the page would receive it.
    shell::Answer call_raw(const std::string& command, const Json& args, const std::string& window = "main") {
        auto done = std::make_shared<std::promise<shell::Answer>>();
        auto future = done->get_future();
        backend_->invoke_from(window, "plugin:system-http|" + command, args.dump(),
                              [done](shell::Answer a) { done->set_value(std::move(a)); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("no answer to " + command);
        return future.get();
    }
    // The answer: {"ok": value} or {"err": value}.
    Json call(const std::string& command, const Json& args, const std::string& window = "main") {
        const auto a = call_raw(command, args, window);
        const Json value = a.kind == shell::Answer::Kind::Bytes ? Json("bytes") : Json::parse(a.json);
        return a.kind == shell::Answer::Kind::Error ? Json{{"err", value}} : Json{{"ok", value}};
    }
    // Starts a call and answers its future, for calls that wait.
    std::future<Json> call_async(const std::string& command, Json args, const std::string& window = "main") {
        return std::async(std::launch::async, [this, command, args = std::move(args), window] {
            return call(command, args, window);
        });
    }

    const shell::AppHandle& handle() const { return app_->handle(); }
    static std::string channel_arg(std::uint64_t id) { return "__CHANNEL__:" + std::to_string(id); }
    // The messages of channel `id`, once the last is a final event (or the wait ends).
    std::vector<Json> channel(std::uint64_t id, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, wait, [&] {
            auto& m = channels_[id];
            return !m.empty() && m.back().value("type", "") != "chunk";
        });
        return channels_[id];
    }

  private:
    shell::headless::HeadlessBackend* backend_ = nullptr;
    std::optional<shell::App> app_;
    std::thread loop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint64_t, std::vector<Json>> channels_;
};

}  // namespace quillora::testing
