// quillora-school-dev: the product's wiring (run_app on the GTK backend, the embedded front end)
// over the loopback-routed system-http, for the end-to-end tests and the development service.
// Built only with the test hooks. Each hook acts only when asked:
//
//   QUILLORA_TEST_API_PORT, QUILLORA_TEST_CA_FILE  every connection to the API host goes to
//                              127.0.0.1:PORT and must chain to that CA (both or neither)
//   --automation               WebKit automation: WebKitWebDriver drives the main view
//   QUILLORA_TEST_PANELS       a queue file of answers for the system file panels, one per line:
//                              a JSON path text (save), a list of paths (open), or null (dismissed);
//                              with none queued the panel waits
//   QUILLORA_TEST_WEB_PROXY    WebKit's own traffic goes to this proxy
//   QUILLORA_TEST_LAUNCHED     the opener appends addresses to this file instead of opening them
//   QUILLORA_TEST_PID_FILE     the process id is written here
//
// Always: web data kept in memory only, and a page script that records errors, unhandled
// rejections and console.error calls in window.__QUILLORA_TEST_ERRORS__, and when each screen
// first showed its data in window.__QUILLORA_TEST_MARKS__.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/process_start.h"
#include "app/run_app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/json.h"
#include "transport/testing.h"

namespace {

using quillora::Json;
using namespace quillora::shell;
using namespace quillora::shell::gtk;

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "quillora-school-dev: %s\n", why.c_str());
    std::_Exit(2);
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

constexpr const char* kErrorRecorder = R"JS((function () {
  var errors = [];
  Object.defineProperty(window, '__QUILLORA_TEST_ERRORS__', { value: errors });
  function text(v) {
    if (v && v.stack) return String(v.stack);
    try { return typeof v === 'string' ? v : JSON.stringify(v); } catch (e) { return String(v); }
  }
  function push(kind, message) { errors.push({ kind: kind, message: String(message).slice(0, 4000) }); }
  window.addEventListener('error', function (e) {
    if (e.target && e.target !== window) {
      push('resource', (e.target.tagName || '') + ' ' + (e.target.src || e.target.href || ''));
    } else {
      push('error', (e.error ? text(e.error) : e.message) + (e.filename ? ' @ ' + e.filename + ':' + e.lineno : ''));
    }
  }, true);
  window.addEventListener('unhandledrejection', function (e) { push('unhandledrejection', text(e.reason)); });
  var original = console.error;
  console.error = function () {
    push('console.error', Array.prototype.map.call(arguments, text).join(' '));
    return original.apply(console, arguments);
  };
  // Wall-clock times (ms since the epoch) of the first frame and of the first frame in which each
  // screen showed its data (its root without a loading skeleton), for the start-up benchmark.
  var marks = { screens: {} };
  Object.defineProperty(window, '__QUILLORA_TEST_MARKS__', { value: marks });
  var now = function () { return performance.timeOrigin + performance.now(); };
  requestAnimationFrame(function () { marks.firstFrame = now(); });
  var pending = false;
  new MutationObserver(function () {
    if (pending) return;
    pending = true;
    requestAnimationFrame(function () {
      pending = false;
      var roots = document.querySelectorAll('[data-screen]');
      for (var i = 0; i < roots.length; i++) {
        var root = roots[i], name = root.getAttribute('data-screen');
        if (root.closest('nav') || marks.screens[name]) continue;
        if (root.querySelector('.rp-skeleton, [aria-busy="true"]')) continue;
        marks.screens[name] = now();
      }
    });
  }).observe(document, { childList: true, subtree: true });
})();)JS";

// Records addresses instead of handing them to the desktop.
class RecordingLauncher final : public UrlLauncher {
  public:
    explicit RecordingLauncher(std::string file) : file_(std::move(file)) {}
    std::expected<void, std::string> launch(const std::string& url) override {
        std::ofstream(file_, std::ios::app) << url << '\n';
        return {};
    }

  private:
    std::string file_;
};

// Answers GTK's own file panels (GTK_USE_PORTAL=0) from the queue file, as a user would: opens the
// folder, selects the files (several at once, as with Ctrl-click) or types the name, then accepts;
// null cancels. The queue may grow while the program runs; each line is used once, in order.
class ScriptedPanels {
  public:
    explicit ScriptedPanels(std::string file) : file_(std::move(file)) {
        source_ = g_timeout_add(100, &ScriptedPanels::tick, this);
    }
    ~ScriptedPanels() {
        g_source_remove(source_);
        if (pending_dialog_)
            g_object_remove_weak_pointer(G_OBJECT(pending_dialog_),
                                         reinterpret_cast<gpointer*>(&pending_dialog_));
    }
    ScriptedPanels(const ScriptedPanels&) = delete;
    ScriptedPanels& operator=(const ScriptedPanels&) = delete;

  private:
    static gboolean tick(gpointer self) {
        static_cast<ScriptedPanels*>(self)->poll();
        return G_SOURCE_CONTINUE;
    }

    // The next unused line, or nothing yet.
    std::optional<Json> next_answer() {
        std::ifstream in(file_);
        std::string line;
        for (std::size_t i = 0; std::getline(in, line);) {
            if (line.empty()) continue;
            if (i++ < used_) continue;
            if (in.eof()) return std::nullopt;  // a line still being written
            ++used_;
            Json answer = Json::parse(line, nullptr, false);
            if (answer.is_discarded()) {
                std::fprintf(stderr, "quillora-school-dev: panel answer is not JSON: %s\n", line.c_str());
                return Json();
            }
            return answer;
        }
        return std::nullopt;
    }

    void poll() {
        // Answering one window may close others (the chooser goes with its "Replace?" question), so
        // the list holds a reference to each, and one window is answered per turn.
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) g_object_ref(l->data);
        for (GList* l = tops; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (gtk_widget_in_destruction(w) || !gtk_widget_get_visible(w)) continue;
            // "Replace the existing file?": the user's answer is yes, and the commit still refuses.
            if (GTK_IS_MESSAGE_DIALOG(w) &&
                GTK_IS_FILE_CHOOSER_DIALOG(gtk_window_get_transient_for(GTK_WINDOW(w)))) {
                gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                break;
            }
            if (!GTK_IS_FILE_CHOOSER_DIALOG(w)) continue;
            if (w == pending_dialog_) {
                finish_pending();
                break;
            }
            if (pending_dialog_) continue;
            auto answer = next_answer();
            if (!answer) continue;
            answer_dialog(w, *answer);
            break;
        }
        g_list_free_full(tops, g_object_unref);
    }

    void answer_dialog(GtkWidget* w, const Json& answer) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
        if (answer.is_null()) {
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
            return;
        }
        expected_.clear();
        if (answer.is_string()) expected_.push_back(answer.get<std::string>());
        if (answer.is_array())
            for (const auto& p : answer)
                if (p.is_string()) expected_.push_back(p.get<std::string>());
        if (!expected_.empty()) {
            const std::string& first = expected_.front();
            const auto slash = first.rfind('/');
            const std::string folder = slash == 0 ? "/" : first.substr(0, slash);
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_current_name(chooser, first.substr(slash + 1).c_str());
        }
        // The chooser loads the folder over the next main-loop turns; the files are selected once
        // they show, and the panel accepted once it holds them. The dialog may close before that.
        pending_dialog_ = w;
        g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&pending_dialog_));
        pending_ticks_ = 0;
    }

    // The chooser's own list of the folder's files and the column holding each row's file.
    struct FileList {
        GtkTreeView* view = nullptr;
        int file_column = -1;
    };
    static void find_file_list(GtkWidget* w, gpointer out) {
        auto* found = static_cast<FileList*>(out);
        if (found->view) return;
        if (GTK_IS_TREE_VIEW(w))
            if (GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w)))
                for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c)
                    if (gtk_tree_model_get_column_type(model, c) == G_TYPE_FILE) {
                        *found = {GTK_TREE_VIEW(w), c};
                        return;
                    }
        if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), &find_file_list, out);
    }

    // Selects every expected file in the loaded folder, as Ctrl-clicking each row does; selecting
    // through the chooser one file at a time keeps only the last. False while any is not listed yet.
    bool select_listed_files() {
        FileList list;
        find_file_list(pending_dialog_, &list);
        if (!list.view) return false;
        GtkTreeModel* model = gtk_tree_view_get_model(list.view);
        std::vector<GtkTreeIter> rows;
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
             ok = gtk_tree_model_iter_next(model, &it)) {
            GFile* file = nullptr;
            gtk_tree_model_get(model, &it, list.file_column, &file, -1);
            if (!file) continue;
            char* path = g_file_get_path(file);
            if (path && std::find(expected_.begin(), expected_.end(), path) != expected_.end())
                rows.push_back(it);
            g_free(path);
            g_object_unref(file);
        }
        if (rows.size() != expected_.size()) return false;
        GtkTreeSelection* selection = gtk_tree_view_get_selection(list.view);
        gtk_tree_selection_unselect_all(selection);
        for (auto& row : rows) gtk_tree_selection_select_iter(selection, &row);
        return true;
    }

    void finish_pending() {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending_dialog_);
        std::vector<std::string> got;
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
            got.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
        bool ready = !expected_.empty() && (save ? !got.empty() && got.front() == expected_.front()
                                                 : got.size() == expected_.size());
        if (!save && ready)
            for (const auto& p : expected_)
                ready = ready && std::find(got.begin(), got.end(), p) != got.end();
        if (!ready && ++pending_ticks_ < 50) {
            if (!save) select_listed_files();
            return;
        }
        if (!ready)
            std::fprintf(stderr, "quillora-school-dev: the file panel did not take the scripted answer\n");
        GtkWidget* dialog = pending_dialog_;
        g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&pending_dialog_));
        pending_dialog_ = nullptr;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }

    std::string file_;
    guint source_ = 0;
    std::size_t used_ = 0;
    GtkWidget* pending_dialog_ = nullptr;  // cleared by GTK if the dialog goes first
    int pending_ticks_ = 0;
    std::vector<std::string> expected_;
};

}  // namespace

int main(int argc, char** argv) {
    quillora::app::prepare_process();

    GtkBackendOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation")
            options.automation = true;
        else
            usage(std::string("unknown argument ") + argv[i]);
    }

    const char* port_text = env("QUILLORA_TEST_API_PORT");
    const char* ca_file = env("QUILLORA_TEST_CA_FILE");
    if (bool(port_text) != bool(ca_file))
        usage("QUILLORA_TEST_API_PORT and QUILLORA_TEST_CA_FILE go together");
    if (port_text) {
        unsigned port = 0;
        const std::string_view text(port_text);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
            usage("QUILLORA_TEST_API_PORT is not a port number");
        if (::access(ca_file, R_OK) != 0) usage(std::string("cannot read ") + ca_file);
        quillora::transport::testing::route_to_loopback(std::uint16_t(port), ca_file);
    }
    if (const char* proxy = env("QUILLORA_TEST_WEB_PROXY")) options.proxy = proxy;
    if (const char* launched = env("QUILLORA_TEST_LAUNCHED"))
        options.launcher = std::make_unique<RecordingLauncher>(launched);
    if (const char* pid_file = env("QUILLORA_TEST_PID_FILE")) {
        std::ofstream out(pid_file, std::ios::trunc);
        out << ::getpid() << '\n';
        if (!out) usage(std::string("cannot write ") + pid_file);
    }
    options.ephemeral_data = true;
    options.extra_page_scripts = {kErrorRecorder};
    // The window comes to the front once its page has loaded, so steps that need focus have it.
    options.on_window = [](GtkShellWindow& w) {
        if (w.label() != "main") return;
        g_signal_connect(w.web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer) {
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                             if (GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
                         }),
                         nullptr);
    };

    std::unique_ptr<ScriptedPanels> panels;
    if (const char* panel_file = env("QUILLORA_TEST_PANELS"))
        panels = std::make_unique<ScriptedPanels>(panel_file);

    const int code = quillora::app::run_app({.make_backend = [&options]() -> std::unique_ptr<Backend> {
        return std::make_unique<GtkBackend>(std::move(options));
    }});
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}
