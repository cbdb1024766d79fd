#include "shell/app.h"

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "shell/call_frame.h"
#include "shell/fatal.h"
#include "shell/z85.h"

namespace quillora::shell {
namespace {

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered without leaving the loop, so the time taken does not show where the
    // first one lies.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

Builder::Builder() : core_(std::shared_ptr<AppCore>(new AppCore())) {
    std::array<std::uint8_t, 16> key{};
    if (::getentropy(key.data(), key.size()) != 0) fatal("failed to read the system random source");
    // Z85 turns each 4 bytes into 5 characters, so 16 bytes give 20. The unchecked dereference
    // relies on the size being a multiple of 4.
    core_->invoke_key_ = *z85_encode(key);
}

Builder& Builder::plugin(Plugin plugin) {
    core_->plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(AppSetupHook hook) {
    core_->app_setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    core_->app_handler_ = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(std::unique_ptr<Backend> backend,
                                               GeneratedContext context) && {
    // Takes the core out of the builder, which must not be used after this call.
    auto core = std::move(core_);
    core->backend_ = std::move(backend);
    core->context_ = std::move(context);

    core->backend_->install_default_menu();
    if (auto loop = core->backend_->create_event_loop(core->context_); !loop) {
        if (loop.error().off_main_thread) fatal("the event loop must be created on the main thread");
        return std::unexpected(loop.error().message);
    }

    // Built-in components come first, then the application's plugins in the order added.
    std::vector<Plugin> plugins = builtin_components();
    // This order carries over to the page scripts, the setup hooks and plugin_names.
    for (auto& p : core->plugins_) plugins.push_back(std::move(p));
    core->plugins_ = std::move(plugins);

    // The backend gets raw pointers to the core and its context. They stay valid because the core
    // lives on the heap, owns the backend, and declares context_ before backend_, so the context
    // is destroyed later.
    BackendInit init{core.get(), core->invoke_key_, {}, &core->context_};
    for (const auto& p : core->plugins_)
        if (p.init_script) init.plugin_scripts.push_back(*p.init_script);
    core->backend_->attach(init);

    for (const auto& p : core->plugins_) {
        if (!p.setup) continue;
        // Stays null when the configuration has no section for the plugin, so setup hooks must
        // accept null.
        const Json* settings = nullptr;
        const auto& section = core->context_.config.plugins;
        if (section.is_object()) {
            if (const auto it = section.find(p.name); it != section.end()) settings = &*it;
        }
        if (auto done = p.setup(core, settings); !done) {
            return std::unexpected("plugin " + p.name + " failed to initialise: " + done.error());
        }
    }
    return App(std::move(core));
}

int App::run() {
    AppCore& core = *core_;
    return core.backend_->run([&core] {
        // Set before the windows exist, so that a call from their pages already finds the right
        // thread. Until then on_loop_thread is false on every thread.
        core.loop_thread_ = std::this_thread::get_id();
        for (const auto& wc : core.context_.config.windows) {
            if (!wc.create) continue;
            auto window = core.backend_->create_window(wc);
            if (!window) fatal("Failed to setup app: " + window.error());
            // Locked only after create_window has returned: the mutex is not recursive, and a
            // window lookup from inside that call would deadlock.
            std::lock_guard lock(core.windows_mu_);
            core.windows_.emplace(wc.label, std::move(*window));
        }
        // Runs once the configured windows are in the map and with the lock released, so the hook
        // can look them up.
        if (core.app_setup_) {
            if (auto done = core.app_setup_(core.shared_from_this()); !done) {
                fatal("Failed to setup app: " + done.error());
            }
        }
    });
}

bool AppCore::on_main_thread() const {
    // On Linux the main thread's id equals the process id. This needs no loop_thread_, so it also
    // works before run.
    return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

std::shared_ptr<Window> AppCore::window(std::string_view label) const {
    std::lock_guard lock(windows_mu_);
    const auto it = windows_.find(label);
    // The caller gets a share of the window, which keeps it alive after the lock is released.
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> AppCore::windows() const {
    std::lock_guard lock(windows_mu_);
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& [_, w] : windows_) out.push_back(w);
    return out;
}

void AppCore::register_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(windows_mu_);
    const std::string label = window->label();
    // Replaces an earlier window with the same label, unlike the emplace in run, which keeps the
    // first.
    windows_[label] = std::move(window);
}

std::vector<std::string> AppCore::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.push_back(p.name);
    return names;
}

void AppCore::handle_ipc(IpcRequest request, AnswerSink sink) {
    // Commands answer from whichever thread they end on; the page side is only ever touched on
    // the loop's thread, in the order the answers and channel messages were given.
    Resolver resolver([self = shared_from_this(), sink = std::move(sink)](Answer a) {
        if (self->on_loop_thread()) return sink(std::move(a));
        self->backend_->post_main([sink, a = std::move(a)]() mutable { sink(std::move(a)); });
    });
    if (!constant_time_equal(request.key, invoke_key_)) {
        resolver.reject(Json(std::string(kInvalidKey)));
        return;
    }
    if (request.origin != backend_->app_origin()) {
        resolver.reject(Json(std::string(kForeignOrigin)));
        return;
    }
    if (!window(request.window_label)) {
        resolver.reject(Json(std::string(kUnknownWindow)));
        return;
    }
    // Refused before anything reads a value from it: a value nested without bound would exhaust
    // the main thread's stack in the first copy, comparison or dump.
    // An app command reads its arguments as a value, so the check builds it in the same pass (one
    // parse of a 43 MB save, not two). A plugin's arguments stay text until the plugin asks: one
    // that holds secrets parses them without leaving copies in a general value.
    std::optional<ArgsValue> parsed_args;
    if (!request.args.empty()) {
        // The reader takes the text where it is when its buffer has room for the padding; a
        // backend that framed it left that room, any other caller's text is moved once here.
        reserve_json_padding(request.args);
        const bool plugin_call = std::string_view(request.command).starts_with(kPluginPrefix);
        if (plugin_call ? !valid_json_within_depth(request.args)
                        : !(parsed_args = parse_args_value(request.args))) {
            resolver.reject(Json(std::string(kMalformedArgs)));
            return;
        }
    }
    // No exception crosses the page boundary: a handler that throws is answered as failed.
    try {
        route(std::move(request), resolver, std::move(parsed_args));
    } catch (const std::exception& e) {
        resolver.reject(Json(std::string("the command failed: ") + e.what()));
    } catch (...) {
        resolver.reject(Json("the command failed"));
    }
}

void AppCore::route(IpcRequest request, Resolver resolver, std::optional<ArgsValue> parsed_args) {
    InvokeMessage message;
    message.app = shared_from_this();
    message.window = window(request.window_label);
    message.webview_label = request.webview_label.empty() ? request.window_label : request.webview_label;
    message.full_name = std::move(request.command);
    message.args =
        parsed_args ? Args(std::move(request.args), std::move(*parsed_args)) : Args(std::move(request.args));
    message.headers = std::move(request.headers);

    const std::string_view name = message.full_name;
    if (!name.starts_with(kPluginPrefix)) {
        message.command = message.full_name;
        const std::string full(name);
        const bool handled = app_handler_ && app_handler_(Invoke{std::move(message), resolver, std::nullopt});
        if (!handled) resolver.reject(Json(not_found_refusal(full)));
        return;
    }

    const std::string full(name);
    const std::string_view rest = name.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        resolver.reject(Json(not_found_refusal(full)));
        return;
    }
    const std::string plugin_name(rest.substr(0, bar));
    Plugin* plugin = nullptr;
    for (auto& p : plugins_)
        if (p.name == plugin_name) plugin = &p;
    if (plugin == nullptr || !plugin->invoke) {
        resolver.reject(Json(not_found_refusal(full)));
        return;
    }
    const CallOrigin origin{request.window_label, message.webview_label, /*local=*/true};
    auto scope = check_plugin_call(context_.grants, full, plugin_name, origin);
    if (!scope) {
        resolver.reject(Json(acl_refusal(full)));
        return;
    }
    message.command = std::string(rest.substr(bar + 1));
    if (!plugin->invoke(Invoke{std::move(message), resolver, std::move(scope)})) {
        resolver.reject(Json(not_found_refusal(full)));
    }
}

void AppCore::send_channel(const std::string& window_label, std::uint64_t id, std::string json_text) {
    // Always through the main thread's queue, so one sender's messages keep their order.
    backend_->post_main([self = shared_from_this(), window_label, id, text = std::move(json_text)] {
        // `self` keeps the backend alive until the queued message is delivered.
        self->backend_->deliver_channel(window_label, id, text);
    });
}

}  // namespace quillora::shell
