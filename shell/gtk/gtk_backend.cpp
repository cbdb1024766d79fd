/*
 * Runs the application on GTK and WebKitGTK: it starts the event loop, opens windows, serves pages
 * and byte answers under the app's own scheme, and carries calls between page and core. attach()
 * comes first, then create_event_loop(), then run(), whose callback is the place to open windows.
 * A page's call enters through handle_call(), goes to the core, and its answer returns through
 * post_main() when it comes from another thread. Binary answers take a second path: the reply
 * carries a token, which the page exchanges for the bytes at serve_bytes(). Windows, found by
 * label, are shared by these paths.
 */
#include "shell/gtk/gtk_backend.h"

#include <libsoup/soup.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "shell/call_frame.h"
#include "shell/gtk/appearance.h"
#include "shell/gtk/make_backend.h"
#include "shell/gtk/page_scripts.h"
#include "shell/opener.h"
#include "shell/serving.h"

namespace quillora::shell::gtk {
namespace {

constexpr const char* kScheme = "quillora";

// The kernel's thread id. For the first thread of a process it equals the process id, which is
// what on_main_thread() relies on.
pid_t current_tid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Ends the request as a failed load, with no status or body for the page to read; finish_with() is
// the way to send a status.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
    GErrorPtr err(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
}

// Hands a byte vector to GLib without copying it.
GBytes* bytes_of(std::vector<std::uint8_t> data) {
    // The vector itself moves to the heap, so its buffer stays put until GLib drops the last
    // reference and the callback deletes it.
    auto* owned = new std::vector<std::uint8_t>(std::move(data));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned);
}

void finish_with(WebKitURISchemeRequest* request, std::vector<std::uint8_t> body, const std::string& type,
                 const std::optional<std::string>& csp, int status = 200) {
    // Read before the move below, which empties body.
    const auto size = static_cast<gint64>(body.size());
    GBytes* bytes = bytes_of(std::move(body));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so this one can go now.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The headers given here are the response's whole header set, so the type goes in as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Writes the text that the page's bridge receives for an answer. The json member is spliced in
// unquoted, so it must already be valid JSON; an empty one becomes null. A Bytes answer is moved
// out of a, so call this once per answer.
std::string reply_text(Answer& a, GtkBackend& backend, const std::string& webview) {
    switch (a.kind) {
        case Answer::Kind::Json:
            return "{\"ok\":true,\"value\":" + (a.json.empty() ? std::string("null") : a.json) + "}";
        case Answer::Kind::Error:
            return "{\"ok\":false,\"value\":" + (a.json.empty() ? std::string("null") : a.json) + "}";
        case Answer::Kind::Bytes:
            break;
    }
    // Bytes stay on this side, stored under the window's label, and the reply holds just the token
    // for fetching them. An empty token means that none could be made, and the page gets an error
    // instead.
    const std::string token = backend.stash_bytes(webview, std::move(a.bytes));
    if (token.empty()) return R"({"ok":false,"value":"the system random source failed"})";
    return "{\"ok\":true,\"bytes\":\"" + token + "\"}";
}

// A call's reply, kept until its answer arrives: the reply handle and the context of the value
// that came in (the reply value is made in it).
class PendingReply {
  public:
    // Takes a reference of its own on both objects, because the answer may arrive long after the
    // signal handler that received them has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(ctx_);
    }
    // A copy would release the same two references a second time.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only. The text goes over as a JavaScript string and is read up to its first NUL,
    // so it must not hold a raw one; JSON writes that character as an escape.
    void send(const std::string& text) const {
        GObjectPtr<JSCValue> value(jsc_value_new_string(ctx_, text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

}  // namespace

std::string origin_of(std::string_view uri) {
    // Scheme, host and port exactly as written: the engine keeps a host's case and a trailing dot
    // for the app's scheme, so "LocalHost" or "localhost." is another origin and must not pass.
    // Only the start is read, so an address of any length has its origin.
    const auto scheme_end = uri.find("://");
    // An address without "://", such as about:blank, has the empty origin, which matches no app
    // page.
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const std::string_view origin = uri.substr(0, uri.find_first_of("/?#", scheme_end + 3));
    if (origin.size() == scheme_end + 3) return {};
    return std::string(origin);
}

std::expected<void, std::string> GioLauncher::launch(const std::string& url) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        // GLib allocated the error and leaves it to the caller; the smart pointer frees it after
        // the message has been copied out.
        GErrorPtr err(raw);
        return std::unexpected("no application could open " + url + ": " +
                               (err ? err->message : "unknown error"));
    }
    return {};
}

// Members are initialised in the order of their declaration, so options_ must stay declared before
// launcher_, which is moved out of it. The process id stands for the main thread's id, so it does
// not matter which thread constructs the backend.
GtkBackend::GtkBackend(GtkBackendOptions options)
    : options_(std::move(options)),
      launcher_(options_.launcher ? std::move(options_.launcher) : std::make_unique<GioLauncher>()),
      main_tid_(::getpid()) {}

GtkBackend::~GtkBackend() = default;

bool GtkBackend::on_main_thread() const {
    return current_tid() == main_tid_;
}

// Must run before windows are created: wire_web_view() copies page_scripts_ into each new view,
// and a script added later would not reach the views that exist.
void GtkBackend::attach(const BackendInit& init) {
    core_ = init.core;
    invoke_key_ = init.invoke_key;
    context_config_ = init.context;
    if (context_config_ && !context_config_->config.security.csp.empty())
        policy_ = context_config_->config.security.csp;
    // Starting from an empty list keeps a repeated attach from doubling the scripts. The bridge
    // goes first, so it is in place ahead of the plugin scripts and the extra ones.
    page_scripts_.clear();
    page_scripts_.push_back(bridge_script(invoke_key_));
    for (const auto& s : init.plugin_scripts) page_scripts_.push_back(s);
    for (const auto& s : options_.extra_page_scripts) page_scripts_.push_back(s);
}

// Starts GTK, claims the application's name on the session bus, then prepares the menu and the web
// context. Success does not by itself mean that windows can be opened: a second instance also
// returns success, with remote_ set and no web context, and leaves the rest to run().
std::expected<void, EventLoopFailure> GtkBackend::create_event_loop(const GeneratedContext& context) {
    if (!on_main_thread())
        return std::unexpected(
            EventLoopFailure{true, "the event loop can only be created on the main thread"});
    // Connects to the session bus while GTK starts: registering the application waits for it.
    follow_system_appearance();
    const std::string& id = context.config.identifier;
    // The window names itself by the application identifier: the Wayland app id comes from the
    // program name, X11's WM_CLASS from the program name and class. The desktop entry of that
    // name is how docks and launchers match the running window.
    g_set_prgname(id.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(EventLoopFailure{false, "cannot open the display"});
    // GTK's default class is the program name with its first letter in upper case; this sets the
    // identifier unchanged, so that it matches the desktop entry.
    gdk_set_program_class(id.c_str());

    // One instance per session bus: a second start finds the first one's name on the bus, asks it
    // to show its window, and ends (see run()).
    app_.reset(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* raw = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
        GErrorPtr err(raw);
        return std::unexpected(EventLoopFailure{
            false, std::string("cannot start the application: ") + (err ? err->message : "unknown")});
    }
    // Registration succeeds here too, but another process owns the name. Stopping now keeps this
    // process from opening the data directories which that one is using.
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
        remote_ = true;
        return {};
    }
    if (default_menu_) build_menu();

    // One web context for the process: persistent data in the user's data directory, the app's
    // own scheme registered as secure and CORS-enabled.
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (options_.ephemeral_data) {
        data.reset(webkit_website_data_manager_new_ephemeral());
    } else {
        // Where the user's data directory is ~/.local/share, the identifier org.example.app stores
        // its data in ~/.local/share/org.example.app. The cache is kept apart, under the user's
        // cache directory.
        GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
        GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
        data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(),
                         "base-cache-directory", cache_dir.get(), nullptr)));
    }
    if (options_.proxy) {
        // The null second argument names no hosts that may go round the proxy.
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(options_.proxy->c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                               proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    // The base directories do not cover cookies: WebKitGTK keeps them in memory unless it is given
    // a file, so without this step a login would end with the process.
    if (!options_.ephemeral_data) {
        GCharPtr cookies(g_build_filename(g_get_user_data_dir(), id.c_str(), "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_.get()),
                                                     cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // The handler gets this as a plain pointer with nothing to release it, so the backend must
    // outlive the web context's requests.
    webkit_web_context_register_uri_scheme(context_.get(), kScheme, &GtkBackend::on_scheme_request, this,
                                           nullptr);
    // This model does without WebKit's cache to save memory, so a file that is needed again is
    // asked of serve() again.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef QUILLORA_TEST_HOOKS
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             g_signal_connect(
                                 session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                     // The driver is given the existing window labelled "main"
                                     // instead of a new view, or null if that window is not there.
                                     auto& backend = *static_cast<GtkBackend*>(self);
                                     const auto it = backend.windows_.find("main");
                                     const auto window =
                                         it == backend.windows_.end() ? nullptr : it->second.lock();
                                     return window ? window->web_view() : nullptr;
                                 }),
                                 self);
                         }),
                         this);
    }
#endif
    return {};
}

// The menu refers to actions by name alone. The app.quit action is defined here on the
// application, while the win. actions must be provided by each window; GTK shows an item as
// disabled while its action cannot be found.
void GtkBackend::build_menu() {
    GtkApplication* app = app_.get();
    static const GActionEntry kAppActions[] = {
        {"quit",
         [](GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); },
         nullptr,
         nullptr,
         nullptr,
         {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), kAppActions, G_N_ELEMENTS(kAppActions), app);
    const char* quit_accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", quit_accels);

    struct Edit {
        const char* action;
        const char* label;
        const char* accel;
    };
    static const Edit kEdits[] = {
        {"win.undo", "_Undo", "<Primary>z"},   {"win.redo", "_Redo", "<Primary><Shift>z"},
        {"win.cut", "Cu_t", "<Primary>x"},     {"win.copy", "_Copy", "<Primary>c"},
        {"win.paste", "_Paste", "<Primary>v"}, {"win.select-all", "Select _All", "<Primary>a"},
    };
    GObjectPtr<GMenu> bar(g_menu_new());
    GObjectPtr<GMenu> file(g_menu_new());
    g_menu_append(file.get(), "_Quit", "app.quit");
    g_menu_append_submenu(bar.get(), "_File", G_MENU_MODEL(file.get()));
    GObjectPtr<GMenu> edit(g_menu_new());
    GObjectPtr<GMenu> history(g_menu_new());
    GObjectPtr<GMenu> clipboard(g_menu_new());
    for (const auto& e : kEdits) {
        // Undo and redo go into a section of their own, which GTK sets off from the clipboard
        // items with a separator.
        GMenu* section =
            (std::string_view(e.action) == "win.undo" || std::string_view(e.action) == "win.redo")
                ? history.get()
                : clipboard.get();
        g_menu_append(section, e.label, e.action);
        const char* accels[] = {e.accel, nullptr};
        gtk_application_set_accels_for_action(app, e.action, accels);
    }
    g_menu_append_section(edit.get(), nullptr, G_MENU_MODEL(history.get()));
    g_menu_append_section(edit.get(), nullptr, G_MENU_MODEL(clipboard.get()));
    g_menu_append_submenu(bar.get(), "_Edit", G_MENU_MODEL(edit.get()));
    // GTK shows it where this desktop shows an application's menus (in the window, or the shell's bar).
    gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
}

// May be called from any thread; functions run on the main thread in the order they were queued.
// The flag changes under the same lock as the queue, so of several calls made before a drain the
// first adds an idle source and the others just append.
void GtkBackend::post_main(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_mu_);
        queue_.push_back(std::move(fn));
        schedule = !drain_scheduled_;
        drain_scheduled_ = true;
    }
    // Default priority, not the lower idle one, so that redrawing does not hold back answers
    // waiting for the page.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain, this, nullptr);
}

gboolean GtkBackend::drain(gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->queue_mu_);
        // Queue and flag change in one locked step, so a function added afterwards schedules a new
        // drain. The batch then runs with the lock free: a function may call post_main() itself
        // without deadlock, and what it adds waits for the next turn of the loop, leaving room for
        // other events.
        batch.swap(self->queue_);
        self->drain_scheduled_ = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

int GtkBackend::run(std::function<void()> on_ready) {
    // Another instance runs in this session: running the application here only activates that
    // one, and this process ends with status 0 without opening a window.
    if (remote_) return g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // Kept on the heap because the signal handler needs it for as long as it is connected; the
    // closure's notifier deletes it.
    auto* ready = new std::function<void()>(std::move(on_ready));
    g_signal_connect_data(
        app_.get(), "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
            auto* fn = static_cast<std::function<void()>*>(data);
            if (*fn) {
                // The function is emptied before it is called, so start-up happens once: an
                // activation that comes during or after it finds nothing to call and raises a
                // window instead.
                std::exchange(*fn, nullptr)();
                return;
            }
            // A later start of the application: raise and focus the window the user used last.
            if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app)))
                gtk_window_present(window);
        }),
        ready, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    // A code given to exit() wins. Quitting from the menu sets none, and GLib's own status is
    // returned.
    return exit_code_.value_or(status);
}

// Posted even from the main thread, so the caller returns before the loop ends and work queued
// earlier runs first. If exit(1) and exit(2) wait in the same batch, both run and the process ends
// with 2.
void GtkBackend::exit(int code) {
    post_main([this, code] {
        exit_code_ = code;
        g_application_quit(G_APPLICATION(app_.get()));
    });
}

std::expected<std::shared_ptr<Window>, std::string> GtkBackend::create_window(const WindowConfig& config) {
    if (!app_) return std::unexpected("the event loop does not exist yet");
    // The key alone decides: a label is taken as long as its entry stands, whether or not the
    // window behind it still exists.
    if (windows_.contains(config.label))
        return std::unexpected("a window labelled " + config.label + " exists");
    auto window = std::make_shared<GtkShellWindow>(*this, config);
    // Entered before the page starts to load, because byte requests and channel messages find
    // their window through this map. It holds weak pointers, so it keeps no window alive.
    windows_[config.label] = window;
    if (options_.on_window) options_.on_window(*window);

    // "index.html" and "/index.html" both become the app's origin followed by "/index.html";
    // dropping the leading slash keeps the join from doubling it.
    const std::string start =
        config.url.find("://") != std::string::npos
            ? config.url
            : app_origin() + "/" + (config.url.starts_with("/") ? config.url.substr(1) : config.url);
    webkit_web_view_load_uri(window->web_view(), start.c_str());
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
        if (config.focus) gtk_window_present(window->gtk_window());
    }
    return window;
}

// The pointer is borrowed: the lock taken here ends on return, so use it at once on the main
// thread and do not store it.
GtkShellWindow* GtkBackend::window_by_view(WebKitWebView* view) const {
    for (const auto& [_, weak] : windows_)
        if (auto w = weak.lock(); w && w->web_view() == view) return w.get();
    return nullptr;
}

void GtkBackend::wire_web_view(GtkShellWindow& window) {
    WebKitUserContentManager* content = window.content_manager();
    const std::string allow = app_origin() + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    // The bridge script is built from the invoke key, so the allow list and the top-frame setting
    // keep it out of foreign pages and embedded frames. Injection at document start puts it ahead
    // of the page's own scripts.
    for (const auto& script : page_scripts_) {
        WebKitUserScript* s =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
    }
    // The part after "::" limits the signal to this one handler name. It is connected before the
    // name is registered, so no message can arrive unheard. The window is passed as a plain
    // pointer here and below, and must outlive these connections.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kIpcHandler).c_str(),
                     G_CALLBACK(&GtkBackend::on_ipc_message), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandler, nullptr);
    g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), &window);
    g_signal_connect(window.web_view(), "create", G_CALLBACK(&GtkBackend::on_create), &window);
    // WebKit's own error page would be a document at the failed address, of the app's origin with
    // the bridge and without the policy: a failed load leaves the page that was shown.
    g_signal_connect(window.web_view(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean {
                         return TRUE;
                     }),
                     nullptr);
}

// Returning TRUE tells WebKit that the message is dealt with here; the reply itself may be sent
// later through the reference that handle_call() takes.
gboolean GtkBackend::on_ipc_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer window_ptr) {
    auto* window = static_cast<GtkShellWindow*>(window_ptr);
    window->backend().handle_call(*window, value, reply);
    return TRUE;
}

// Turns one page message into a request for the core. Window label and origin are taken from the
// view, not from the message, so the page's text has no say in them; key, command and arguments
// come from the parsed frame.
void GtkBackend::handle_call(GtkShellWindow& window, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
#ifdef QUILLORA_TEST_HOOKS
    if (options_.on_call_arrival) options_.on_call_arrival();
#endif
    auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    IpcRequest request;
    request.window_label = window.label();
    request.webview_label = window.label();
    const char* uri = webkit_web_view_get_uri(window.web_view());
    request.origin = origin_of(uri ? uri : "");
    // Stays empty both for a message that is not a string and for one that does not parse, so the
    // two get the same "malformed call" reply.
    std::optional<CallFrame> frame;
    if (jsc_value_is_string(value)) {
        // The message's whole length: a NUL inside must not end it early.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // The frame is still used after the buffer is wiped and released below, so it must hold
        // its own copies and no views into data.
        frame = parse_call_frame(std::string_view(data, size));
        // The arguments may hold a secret: leave no copy behind in freed memory.
        if (size) explicit_bzero(const_cast<char*>(data), size);
        g_bytes_unref(bytes);
    }
    if (!frame) {
        reply->send(R"({"ok":false,"value":"malformed call"})");
        return;
    }
    request.key = std::move(frame->key);
    request.command = std::move(frame->command);
    request.args = std::move(frame->args);
#ifdef QUILLORA_TEST_HOOKS
    if (const auto probe = options_.transport_probes.find(request.command);
        probe != options_.transport_probes.end()) {
        Answer a = probe->second(request.args);
        reply->send(reply_text(a, *this, window.label()));
        return;
    }
#endif

    // The answer may come from any thread; WebKit is only touched on the main thread.
    std::string label = window.label();
    // The callback shares ownership of the reply and has its own copy of the label, not a
    // reference to the window, which may have closed before the answer comes.
    core_->handle_ipc(std::move(request), [this, reply, label](Answer a) {
        // Mutable, because reply_text() moves the bytes out of the answer. post_main() takes a
        // std::function, which needs a copyable callable; the reply cannot be copied, hence the
        // shared pointer.
        auto send = [this, reply, label, a = std::move(a)]() mutable {
            reply->send(reply_text(a, *this, label));
        };
        if (on_main_thread())
            send();
        else
            post_main(std::move(send));
    });
}

std::string GtkBackend::stash_bytes(std::string webview_label, std::vector<std::uint8_t> bytes) {
    return byte_answers_.add(std::move(webview_label), std::move(bytes));
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkBackend*>(self)->serve(request);
}

// Checks run from the outside in: the origin must be the app's, then the byte-answer prefix is
// tried, and what is left is looked up as an asset. An asset whose path began with kBytesPath
// would therefore not be reached.
void GtkBackend::serve(WebKitURISchemeRequest* request) {
    if (origin_of(webkit_uri_scheme_request_get_uri(request)) != app_origin()) {
        finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
        return;
    }
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(kBytesPath)) {
        serve_bytes(request, path.substr(kBytesPath.size()));
        return;
    }
    if (!context_config_) {
        finish_error(request, G_IO_ERROR_NOT_FOUND, "no assets");
        return;
    }
    auto served = serve_asset(context_config_->assets, context_config_->config.security.csp, path);
    if (!served) {
        finish_error(request, G_IO_ERROR_NOT_FOUND, served.error());
        return;
    }
    finish_with(request, std::move(served->body), served->content_type, served->csp);
}

void GtkBackend::serve_bytes(WebKitURISchemeRequest* request, std::string_view token) {
    GtkShellWindow* window = window_by_view(webkit_uri_scheme_request_get_web_view(request));
    std::optional<std::vector<std::uint8_t>> found;
    // The label goes along with the token, tying an answer to the window for which it was stashed.
    if (window) found = byte_answers_.take(token, window->label());
    // This is the address of the page shown in the view, not of the request, which serve() has
    // already checked: the document asking must be of the app's origin too.
    const char* uri = window ? webkit_web_view_get_uri(window->web_view()) : nullptr;
    if (!found || origin_of(uri ? uri : "") != app_origin()) {
        // A response, not a failed load, so that the page bridge can tell the page what happened.
        finish_with(request, {}, "application/octet-stream", policy_, 410);
        return;
    }
    finish_with(request, std::move(*found), "application/octet-stream", policy_);
}

// Called before a navigation starts, for a new window, and again when a response arrives. TRUE
// means the decision was made here; FALSE leaves it to WebKit's default.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer window_ptr) {
    auto* window = static_cast<GtkShellWindow*>(window_ptr);
    auto& self = window->backend();
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The main frame shows only the app's pages, never another asset (or an answer's bytes)
        // as a document of the app's origin.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        const char* mime = webkit_uri_response_get_mime_type(response);
        // An app address that answers with image/png in the main frame is ignored and the current
        // page stays, while text/html goes ahead. A missing type counts as empty and is ignored as
        // well.
        if (origin_of(webkit_uri_response_get_uri(response)) != self.app_origin() ||
            std::string_view(mime ? mime : "") == "text/html")
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(req);
    bool own = origin_of(uri) == self.app_origin();
#ifdef QUILLORA_TEST_HOOKS
    own = own ||
          (!self.options_.foreign_test_origin.empty() && origin_of(uri) == self.options_.foreign_test_origin);
#endif
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The window never leaves the app's origin and never opens another web view: links that
    // would go elsewhere are the opener's to decide, and only when the user asked for them.
    webkit_policy_decision_ignore(decision);
    const bool user_asked =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        webkit_navigation_action_is_user_gesture(action);
    // A link to the app's own origin that wants a new window also gets here: it was ignored above
    // and is not handed on, so nothing opens.
    if (!own && user_asked) self.navigate_away(*window, uri);
    return TRUE;
}

GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no further web views; decide-policy already handed the address on
}

// Before attach() there is no core and the link is dropped silently. A refusal by the opener is
// written to standard error and the page is not told.
void GtkBackend::navigate_away(GtkShellWindow& window, const std::string& uri) {
    if (!core_) return;
    if (auto done = open_with_opener(*core_, window.label(), uri); !done)
        std::fprintf(stderr, "quillora: not opening %s: %s\n", uri.c_str(), done.error().c_str());
}

// Main thread only, as it runs script in the view. The json text is spliced in as an expression
// and must be valid JSON: channel 7 with {"a":1} calls the page's function with (7,{"a":1}). The
// && makes it do nothing on a page without that function, and a message for an unknown or closed
// window is dropped.
void GtkBackend::deliver_channel(const std::string& window_label, std::uint64_t channel,
                                 const std::string& json) {
    const auto it = windows_.find(window_label);
    if (it == windows_.end()) return;
    const auto window = it->second.lock();
    if (!window) return;
    const std::string script = "window.__QUILLORA_CHANNEL__&&window.__QUILLORA_CHANNEL__(" +
                               std::to_string(channel) + "," + json + ");";
    webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Created at first use and then kept for the backend's life. There is no lock, so call it on the
// main thread.
FilePanels& GtkBackend::file_panels() {
    if (!panels_) panels_ = make_gtk_file_panels();
    return *panels_;
}

std::unique_ptr<Backend> make_gtk_backend() {
    return std::make_unique<GtkBackend>();
}

}  // namespace quillora::shell::gtk
