// The window shell: application builder, typed shared state, plugin host, the permission check
// and the routing of every page call.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "shell/backend.h"
#include "shell/config.h"
#include "shell/invoke.h"
#include "shell/state.h"

namespace quillora::shell {

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app, const Json* settings)>;
using AppSetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

struct Plugin {
    std::string name;
    std::optional<std::string> init_script;
    InvokeHandler invoke;
    SetupHook setup;  // may be empty
};

// One page call as a backend receives it, before any check.
struct IpcRequest {
    std::string key;
    std::string window_label;  // of the calling web view's window
    std::string webview_label;
    std::string origin;  // the calling page's origin
    std::string command;
    std::string args;  // raw JSON text
    std::map<std::string, std::string> headers;
};

// The shell's refusals of calls that never reach a command.
inline constexpr std::string_view kInvalidKey = "Invalid invoke key";
inline constexpr std::string_view kUnknownWindow =
    "Calls from a web view without a window of its own are refused";
inline constexpr std::string_view kForeignOrigin =
    "Calls from pages outside the application's origin are refused";
inline constexpr std::string_view kMalformedArgs = "The call's arguments are not valid JSON";

class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    template <class T>
    std::shared_ptr<T> state() const {
        return states_.get<T>();
    }
    const StateRegistry& states() const { return states_; }
    // Registers shared state from a setup hook: they run on the main thread while the application
    // is built, before any call is delivered, so lookups still need no lock. False when a value of
    // that type is registered already.
    template <class T>
    bool manage_once(std::shared_ptr<T> value) {
        if (states_.get<T>()) return false;
        states_.manage(std::move(value));
        return true;
    }
    const GeneratedContext& context() const { return context_; }
    platform::Runtime& runtime() const { return platform::Runtime::global(); }
    Backend& backend() const { return *backend_; }
    FilePanels& file_panels() const { return backend_->file_panels(); }

    // Runs `fn` on the main thread, in the order posted.
    void run_on_main(std::function<void()> fn) const { backend_->post_main(std::move(fn)); }
    bool on_main_thread() const;
    // True on the thread that runs the event loop.
    bool on_loop_thread() const { return loop_thread_ == std::this_thread::get_id(); }

    std::shared_ptr<Window> window(std::string_view label) const;
    std::vector<std::shared_ptr<Window>> windows() const;
    // Makes a window that a backend opened later known to the shell (main thread).
    void register_window(std::shared_ptr<Window> window);
    // Plugin names in the order added, built-in components first.
    std::vector<std::string> plugin_names() const;

    // Entry of every page call. Runs on the main thread; answers exactly once through `sink`.
    void handle_ipc(IpcRequest request, AnswerSink sink);

    void send_channel(const std::string& window_label, std::uint64_t id, std::string json_text);
    void exit(int code) { backend_->exit(code); }

  private:
    friend class Builder;
    friend class App;
    AppCore() = default;
    // `parsed_args`: the arguments' value where the depth check already built it.
    void route(IpcRequest request, Resolver resolver, std::optional<ArgsValue> parsed_args);

    StateRegistry states_;
    std::vector<Plugin> plugins_;
    InvokeHandler app_handler_;
    AppSetupHook app_setup_;
    GeneratedContext context_;
    std::unique_ptr<Backend> backend_;
    std::string invoke_key_;
    std::atomic<std::thread::id> loop_thread_{};
    mutable std::mutex windows_mu_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
};

class App {
  public:
    // Runs the event loop on the main thread and answers its exit code. On its first turn the
    // windows of the configuration are created and the application setup hook runs.
    int run();
    const AppHandle& handle() const { return core_; }

  private:
    friend class Builder;
    explicit App(AppHandle core) : core_(std::move(core)) {}
    AppHandle core_;
};

class Builder {
  public:
    // Makes the per-launch invoke key: 16 bytes from getentropy as 20 characters of Z85.
    Builder();

    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        core_->states_.manage(std::move(value));
        return *this;
    }
    Builder& plugin(Plugin plugin);
    Builder& setup(AppSetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);

    const std::string& invoke_key() const { return core_->invoke_key_; }

    // Builds on the main thread: default menu, event loop, built-in components, then each plugin's
    // initialisation (its setup hook with its settings section) in the order added.
    std::expected<App, std::string> build(std::unique_ptr<Backend> backend, GeneratedContext context) &&;

  private:
    std::shared_ptr<AppCore> core_;
};

// The shell's built-in components, registered ahead of the application's plugins.
std::vector<Plugin> builtin_components();

}  // namespace quillora::shell
