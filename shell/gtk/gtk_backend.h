// The GTK 3 + WebKitGTK 4.1 window backend. One web context for the process with the app's own
// scheme, one window per configured window, each with its own web view and content manager (so
// every call's window is known from where it arrived, never from what the page says).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/glib_handles.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/byte_answers.h"

namespace quillora::shell::gtk {

using platform::GCharPtr;
using platform::GErrorPtr;
using platform::GObjectPtr;

class GtkBackend;

class GtkShellWindow final : public Window {
  public:
    GtkShellWindow(GtkBackend& backend, const WindowConfig& config);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    const std::string& label() const override { return label_; }
    std::string title() const override;
    bool is_visible() const override { return visible_; }
    bool is_focused() const override { return focused_; }
    bool is_minimized() const override { return minimized_; }
    bool is_maximized() const override { return maximized_; }
    Size inner_size() const override;

    // The further queries read GTK and GDK: main thread only, as the window component calls them.
    Size outer_size() const override;
    Position inner_position() const override;
    Position outer_position() const override;
    double scale_factor() const override;
    std::string theme() const override;
    bool is_fullscreen() const override { return fullscreen_; }
    bool is_decorated() const override;
    bool is_resizable() const override;
    bool is_closable() const override;
    bool is_maximizable() const override { return maximizable_; }
    bool is_minimizable() const override { return minimizable_; }
    bool is_always_on_top() const override { return false; }
    bool is_enabled() const override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> current_monitor() const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<Monitor> monitor_at(Position p) const override;
    std::optional<Position> cursor_position() const override;
    std::expected<void, std::string> toggle_maximize() override;

    GtkBackend& backend() const { return backend_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    WebKitUserContentManager* content_manager() const { return content_; }

  private:
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static void on_active(GObject*, GParamSpec*, gpointer);
    static void on_visibility(GtkWidget*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    // Sets the configured size hints, widened by what the toolkit draws around the content.
    void apply_size_hints(int extra_w, int extra_h);

    GtkBackend& backend_;
    std::string label_;
    std::string title_;  // the page cannot change it, so it is answered from here on any thread
    bool maximizable_ = true;
    bool minimizable_ = true;
    GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::atomic<bool> visible_{false}, focused_{false}, minimized_{false}, maximized_{false},
        fullscreen_{false};
    std::atomic<int> width_{0}, height_{0};
    GdkGeometry hints_{};  // the configured bounds of the content
    int hints_mask_ = 0;
    int hints_extra_w_ = 0, hints_extra_h_ = 0;
};

// Extra wiring for tests (test builds only): further page scripts, another launcher, data kept in
// memory, a proxy, and a look at each web view as it is made.
struct GtkBackendOptions {
    std::unique_ptr<UrlLauncher> launcher;  // null: the desktop's default handler (GIO)
    std::vector<std::string> extra_page_scripts;
    bool ephemeral_data = false;
    std::optional<std::string> proxy;  // all web traffic through this proxy
    std::function<void(GtkShellWindow&)> on_window;
#ifdef QUILLORA_TEST_HOOKS
    // Calls by these names are answered here, through the same page bridge, without reaching the
    // application: a probe of the transport itself (raw bytes of a chosen size, for example).
    std::map<std::string, std::function<Answer(const std::string& args)>> transport_probes;
    // Runs as each call arrives from a page, before anything else (benchmarks stamp it).
    std::function<void()> on_call_arrival;
    // One further origin a window may show, so that tests can load a page of another origin.
    std::string foreign_test_origin;
    // WebKit automation (WebKitWebDriver): the main view is made controlled by automation and is
    // the one view an automation session gets.
    bool automation = false;
#endif
};

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(GtkBackendOptions options = {});
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    std::string app_origin() const override { return "quillora://localhost"; }
    void attach(const BackendInit& init) override;
    void install_default_menu() override { default_menu_ = true; }
    std::expected<void, EventLoopFailure> create_event_loop(const GeneratedContext& context) override;
    void post_main(std::function<void()> fn) override;
    int run(std::function<void()> on_ready) override;
    void exit(int code) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) override;
    void deliver_channel(const std::string& window_label, std::uint64_t channel,
                         const std::string& json) override;
    FilePanels& file_panels() override;
    UrlLauncher& url_launcher() override { return *launcher_; }

    AppCore* core() const { return core_; }
    const GeneratedContext* generated_context() const { return context_config_; }
#ifdef QUILLORA_TEST_HOOKS
    const std::string& invoke_key() const {
        return invoke_key_;
    }
    bool automation() const {
        return options_.automation;
    }
#endif
    WebKitWebContext* web_context() const {
        return context_.get();
    }
    GtkApplication* application() const {
        return app_.get();
    }
    bool on_main_thread() const;
    // The page scripts every web view of the app's origin runs at document start, in order.
    const std::vector<std::string>& page_scripts() const {
        return page_scripts_;
    }
    // Holds raw bytes for one fetch by the given web view; answers the token.
    std::string stash_bytes(std::string webview_label, std::vector<std::uint8_t> bytes);

    // Wires a web view of a window: scripts, call handler, navigation lock.
    void wire_web_view(GtkShellWindow& window);

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                   gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer window);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer window);
    static gboolean drain(gpointer self);
    void serve(WebKitURISchemeRequest* request);
    void serve_bytes(WebKitURISchemeRequest* request, std::string_view token);
    void handle_call(GtkShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void navigate_away(GtkShellWindow& window, const std::string& uri);
    void build_menu();
    GtkShellWindow* window_by_view(WebKitWebView* view) const;

    GtkBackendOptions options_;
    std::unique_ptr<UrlLauncher> launcher_;
    std::unique_ptr<FilePanels> panels_;
    AppCore* core_ = nullptr;
    std::string invoke_key_;
    std::vector<std::string> page_scripts_;
    const GeneratedContext* context_config_ = nullptr;
    bool default_menu_ = false;
    bool remote_ = false;  // another instance owns the application's name on the session bus
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::weak_ptr<GtkShellWindow>> windows_;
    std::optional<int> exit_code_;
    pid_t main_tid_ = 0;

    std::mutex queue_mu_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;

    ByteAnswers byte_answers_;
    std::optional<std::string> policy_;  // sent with the answers' bytes too
};

// Opens an address with the desktop's default handler through GIO, never through a shell.
class GioLauncher final : public UrlLauncher {
  public:
    std::expected<void, std::string> launch(const std::string& url) override;
};

// GtkFileChooserNative behind the FilePanels interface.
std::unique_ptr<FilePanels> make_gtk_file_panels();

// The origin ("scheme://host[:port]") of an address exactly as written (no case folding), or "" when
// it has none.
std::string origin_of(std::string_view uri);

}  // namespace quillora::shell::gtk
