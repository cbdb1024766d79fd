// quillora-school-e2e: the product's wiring (run_app on the GTK backend, the embedded front end)
// with a test-only page script that drives the page bridge, and native checks of the window.
//
//   quillora-school-e2e e2e    runs the checks, prints "E2E-REPORT <json>" and exits 0
//   quillora-school-e2e security  plays a hostile page against the bridge, prints "E2E-SECURITY <json>"
//   quillora-school-e2e bench  page round trips and 20 MiB of bytes, prints "E2E-BENCH <json>"
//   quillora-school-e2e start  time to the first frame and memory, prints "E2E-START <json>"
//   quillora-school-e2e content  the same at the first frame after the front end filled its root
//   quillora-school-e2e quit   reports the default menu, then ends the loop through its Quit
//
// E2E_BENCH_CMD names another command for the round-trip loop; E2E_PHASES prints start-up phases.
//
// Web traffic goes to a recording proxy on loopback, which answers nothing, so no request leaves
// the machine; the opener's launcher records addresses instead of opening them.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/process_start.h"
#include "app/run_app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/json.h"

namespace {

using quillora::Json;
using namespace quillora::shell;
using namespace quillora::shell::gtk;

// Reads the monotonic clock, so a change of the wall-clock time cannot bend a measured interval.
// Seconds and nanoseconds are folded into one number: 2 s and 5 ns give 2000000005. Only
// differences between two readings mean anything.
std::int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Set during static initialization, before main runs. The first-paint time and the printed phase
// times count from here, so what the system does to load the program before that is not in them.
const std::int64_t t0 = now_ns();

// Accepts connections on 127.0.0.1, notes each request line and closes.
class RecordingProxy {
  public:
    RecordingProxy() {
        // The address leaves its port at zero, so the kernel picks a free one and getsockname
        // reads it back into port_. Socket, bind and listen are finished before the constructor
        // returns, so a caller may hand out port() at once. Any failure ends the process with code
        // 2.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("proxy");
            std::_Exit(2);
        }
        port_ = ntohs(addr.sin_port);
        // The thread is detached and uses this object until the process ends, so the object must
        // never be destroyed before then. The harness that holds it is allocated once in main and
        // not deleted.
        std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                char buf[2048];
                // One read is taken as the whole request, so a line is recorded complete when it
                // arrives in the first chunk of at most 2047 bytes. A peer that connects and sends
                // nothing before closing leaves no entry.
                const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
                ::close(c);
                if (n <= 0) continue;
                std::string line(buf, std::size_t(n));
                // Without a line end, find returns npos and substr keeps the whole text. With one,
                // "CONNECT a.example:443 HTTP/1.1" is kept and the headers after it are dropped.
                line = line.substr(0, line.find("\r\n"));
                std::lock_guard lock(mu_);
                lines_.push_back(line);
            }
        }).detach();
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, because the accepting thread may append while the main
    // thread builds its report.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

// Reports success for every address, so the caller goes on as if it had been opened. The backend
// options own the object; the harness keeps a plain pointer to read the list when the e2e run
// ends.
class Launcher final : public UrlLauncher {
  public:
    std::expected<void, std::string> launch(const std::string& url) override {
        launched.push_back(url);
        return {};
    }
    std::vector<std::string> launched;
};

// Reads to the end of the stream without asking for a size first, which suits /proc files, whose
// reported size is zero. A file that cannot be opened gives an empty string, so callers cannot
// tell it from an empty one.
std::string read_text_file(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Finds one field of a /proc status file. The colon must follow the key directly, so a longer
// field name with the same beginning does not match. For "VmRSS:   20480 kB", strtol skips the
// blanks, stops at the unit and returns 20480. A missing file or field gives -1.
long status_kib(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// RSS of this process's descendants: all of them, and the web and network processes by name.
Json children_rss() {
    // Maps each process id to its parent's id. The whole table is read first and the family worked
    // out afterwards, since /proc lists processes without their children.
    std::map<long, long> parent;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            // Names that are not numbers, such as "self", convert to 0 and are skipped.
            const long pid = std::strtol(e->d_name, nullptr, 10);
            if (pid <= 0) continue;
            const std::string stat = read_text_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
            // The command name stands in parentheses and may itself hold spaces or a closing
            // parenthesis, so the fields are read after the last one: "42 (a) b) S 7" gives state
            // S and parent 7. A process that ended since the listing has no text and is skipped.
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            long ppid = -1;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2) parent[pid] = ppid;
        }
        ::closedir(d);
    }
    std::set<long> mine{long(::getpid())};
    // Repeats until a pass adds nobody, because the map is ordered by id and a child may have a
    // lower id than its parent. With this process as 100, 300 its child and 200 the child of 300,
    // the first pass adds 300 and the second adds 200.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent)
            if (!mine.contains(pid) && mine.contains(ppid)) grew = mine.insert(pid).second;
    }
    double web = 0, network = 0, all = 0;
    for (long pid : mine) {
        if (pid == ::getpid()) continue;
        const long kib = status_kib("/proc/" + std::to_string(pid) + "/status", "VmRSS");
        // A process that has gone, or has no such field, returns -1 and must not be added to the
        // sums.
        if (kib < 0) continue;
        char exe[512];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        // readlink writes no terminating zero, so it is put in here. When the link cannot be read
        // the name becomes empty: the memory still counts in the sum of all children, but under
        // neither of the two named processes.
        exe[n > 0 ? n : 0] = 0;
        const std::string name = std::string(exe).substr(std::string(exe).rfind('/') + 1);
        all += kib / 1024.0;
        if (name == "WebKitWebProcess") web += kib / 1024.0;
        if (name == "WebKitNetworkProcess") network += kib / 1024.0;
    }
    // For this process the peak is taken, for the children the present size, so the total combines
    // a high-water mark with a snapshot. Pages shared between processes count once in each of
    // them.
    const double hwm = status_kib("/proc/self/status", "VmHWM") / 1024.0;
    return Json{{"main_hwm_mib", hwm},
                {"web_rss_mib", web},
                {"network_rss_mib", network},
                {"children_rss_mib", all},
                {"total_mib", hwm + all}};
}

// Declared ahead because the harness connects it to the foreign window's signal, while its body
// needs the complete harness type.
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);

// Holds the state of one run and moves it forward by the messages the page posts: on_message picks
// the next step, and the steps add to the report until finish prints it. The backend and main
// pointers are null until run_app has created the backend and its main window, so nothing may use
// them earlier.
struct Harness {
    std::string mode;
    RecordingProxy proxy;
    Launcher* launcher = nullptr;
    GtkBackend* backend = nullptr;
    GtkShellWindow* main = nullptr;
    // Keeps a reference to the second window after load_foreign_page returns, as its page answers
    // later.
    std::shared_ptr<GtkShellWindow> foreign;
    Json report = Json::object();
    std::vector<std::int64_t> arrivals;

    // Prints and flushes the report before any pause, so a reader outside can take the line as the
    // sign that the processes are being held. The pause blocks the main loop; a value of 500 holds
    // it for half a second. The exit request comes last.
    void finish(const std::string& tag) {
        std::printf("%s %s\n", tag.c_str(), report.dump().c_str());
        std::fflush(stdout);
        // Holds the processes as they are, for a look at their memory from outside.
        if (const char* hold = std::getenv("E2E_HOLD_MS")) ::usleep(useconds_t(std::atoi(hold)) * 1000);
        backend->core()->exit(0);
    }

    // The branches depend on their order: the quit and bench cases are tested before the general
    // case of the same message type, and would never be reached after it.
    void on_message(const std::string& text) {
        Json m = Json::parse(text, nullptr, false);
        const std::string type = m.value("type", "");
        if (type == "painted" && mode == "quit") {
            quit_through_menu();
        } else if (type == "painted") {
            if (std::getenv("E2E_PHASES"))
                std::fprintf(stderr, "painted at %.1f ms, page %s\n", double(now_ns() - t0) / 1e6,
                             m.value("phases", Json::object()).dump().c_str());
            // This assignment replaces the whole report, so the paint time has to be added after
            // it.
            report = children_rss();
            report["first_paint_ms"] = double(now_ns() - t0) / 1e6;
            finish("E2E-START");
        } else if (type == "done" && mode == "bench") {
            bench_report(m);
        } else if (type == "done") {
            report["page"] = m;
            std::fprintf(stderr, "page results: %s\n", m.dump().c_str());
            // Starts a chain of timers and returns at once. The e2e run ends later, when the
            // foreign page's message arrives.
            native_checks();
        } else if (type == "need-key") {
            // The hostile page is given the key, to send frames the bridge itself never would.
            const std::string script = "window.__e2eKey(" + Json(backend->invoke_key()).dump() + ");";
            webkit_web_view_evaluate_javascript(main->web_view(), script.c_str(), gssize(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        } else if (type == "security-results") {
            // Stored without ending the run. Either of the two closing messages below sends it out
            // together with the address the main view shows at that moment.
            report["security"] = m;
        } else if (type == "security-done" || type == "landed") {
            report[type] = m;
            report["uri"] = webkit_web_view_get_uri(main->web_view());
            finish("E2E-SECURITY");
        } else if (type == "foreign") {
            report["foreign"] = m;
            // The opened addresses and the proxy's lines are collected at this last step, so they
            // cover the whole run up to the foreign page's message.
            report["launched"] = launcher->launched;
            report["proxy"] = proxy.lines();
            finish("E2E-REPORT");
        }
    }

    // The default menu as GTK holds it, then its Quit, which ends the loop like the user's Ctrl+Q.
    void quit_through_menu() {
        // Prints its own line and does not call finish, because finish would end the loop itself
        // and the Quit action would go untested.
        GtkApplication* app = backend->application();
        Json accels = Json::object();
        for (const char* action :
             {"app.quit", "win.copy", "win.paste", "win.cut", "win.undo", "win.redo", "win.select-all"}) {
            gchar** list = gtk_application_get_accels_for_action(app, action);
            // Only the first accelerator of an action is reported, and an action without one is
            // reported as null.
            accels[action] = list && list[0] ? Json(list[0]) : Json();
            g_strfreev(list);
        }
        GMenuModel* bar = gtk_application_get_menubar(app);
        Json menus = Json::array();
        // Without a menu bar the loop does not run and the list stays empty. An entry without a
        // label is kept as an empty string, so positions in the list still match the menu.
        for (int i = 0; bar && i < g_menu_model_get_n_items(bar); ++i) {
            gchar* label = nullptr;
            g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            menus.push_back(label ? label : "");
            g_free(label);
        }
        Json actions = Json::object();
        for (const char* action : {"copy", "paste", "cut", "undo", "redo", "select-all"})
            actions[action] = bool(g_action_map_lookup_action(G_ACTION_MAP(main->gtk_window()), action));
        report = Json{{"accels", accels}, {"menus", menus}, {"windowActions", actions}};
        std::printf("E2E-MENU %s\n", report.dump().c_str());
        std::fflush(stdout);
        // Must come after the flush: activating the action ends the loop.
        g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
    }

    // Answers the system's open panel as a user would: picks the fixture images.
    std::vector<std::string> fixture_images;
    // The timer runs for the rest of the process and answers each visible file chooser it finds.
    // The fixture list must be filled before a panel opens, since the callback takes its first
    // entry without checking.
    void answer_panels() {
        g_timeout_add(
            100,
            [](gpointer self) -> gboolean {
                auto* h = static_cast<Harness*>(self);
                GList* tops = gtk_window_list_toplevels();
                for (GList* l = tops; l; l = l->next) {
                    if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data)))
                        continue;
                    auto* chooser = GTK_FILE_CHOOSER(l->data);
                    if (h->fixture_images.size() > 1) {
                        // Several files: open their folder (it holds only them), select all once loaded.
                        const auto ticks = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chooser), "e2e-ticks"));
                        // The count is kept on the dialog, so every new panel starts from zero.
                        // Tick 0 opens the folder, tick 5, about half a second later, selects
                        // everything once the folder has had time to load, and tick 8 falls
                        // through to accept. Selecting at tick 0 would find no files listed yet.
                        g_object_set_data(G_OBJECT(chooser), "e2e-ticks", GINT_TO_POINTER(ticks + 1));
                        if (ticks == 0) {
                            GCharPtr folder(g_path_get_dirname(h->fixture_images.front().c_str()));
                            gtk_file_chooser_set_current_folder(chooser, folder.get());
                        }
                        if (ticks == 5) gtk_file_chooser_select_all(chooser);
                        if (ticks < 8) continue;
                    } else {
                        gtk_file_chooser_select_filename(chooser, h->fixture_images.front().c_str());
                    }
                    gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
                }
                // Frees the list alone; the windows in it belong to GTK.
                g_list_free(tops);
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    void bench_report(const Json& m) {
        // The sum, 2200, is also the limit up to which the arrival hook in main records times.
        // Change them together, or the test below will find too few arrivals.
        constexpr std::size_t kWarmup = 200, kCalls = 2000;
        if (arrivals.size() < kWarmup + kCalls || m.contains("error")) {
            report["error"] = m.contains("error") ? m["error"] : Json("too few calls arrived");
            finish("E2E-BENCH");
            return;
        }
        std::vector<std::int64_t> gaps;
        // Each gap runs from the previous arrival, so the first one starts at index 199 and the
        // 2000 gaps cover exactly the span of total_s. A gap equals a round trip only while the
        // page waits for each answer before it calls again.
        for (std::size_t i = kWarmup; i < kWarmup + kCalls; ++i)
            gaps.push_back(arrivals[i] - arrivals[i - 1]);
        const double total_s = double(arrivals[kWarmup + kCalls - 1] - arrivals[kWarmup - 1]) / 1e9;
        std::sort(gaps.begin(), gaps.end());
        // Nearest-rank percentile in microseconds over the sorted gaps. For 2000 gaps, p50 is
        // (100000 + 99) / 100 - 1 = index 999 and p99 is index 1979.
        auto pct = [&](int p) { return double(gaps[(gaps.size() * p + 99) / 100 - 1]) / 1e3; };
        std::vector<double> runs = m["bench"]["blob_runs"].get<std::vector<double>>();
        std::sort(runs.begin(), runs.end());
        report["message"] =
            Json{{"calls_per_s", double(kCalls) / total_s}, {"p50_us", pct(50)}, {"p99_us", pct(99)}};
        // Reports the median run, which for an even count is the upper of the middle two, and
        // needs at least one run. The list is taken from the message again, so it keeps the order
        // in which the runs were made.
        report["blob"] = Json{{"mb_per_s", runs[runs.size() / 2]}, {"runs", m["bench"]["blob_runs"]}};
        finish("E2E-BENCH");
    }

    // Records the window as it opened, then resizes it twice. A resize takes effect over later
    // turns of the main loop, so each new size is read 600 ms after it was asked for, in a timer
    // that runs once. The second timer goes on to the foreign page.
    void native_checks() {
        GtkWindow* w = main->gtk_window();
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        Json win{{"width", width},
                 {"height", height},
                 {"title", gtk_window_get_title(w)},
                 {"resizable", bool(gtk_window_get_resizable(w))},
                 {"decorated", bool(gtk_window_get_decorated(w))},
                 {"deletable", bool(gtk_window_get_deletable(w))},
                 {"visible", main->is_visible()},
                 {"webview", [&] {
                      GtkAllocation a;
                      gtk_widget_get_allocation(GTK_WIDGET(main->web_view()), &a);
                      return Json{{"width", a.width}, {"height", a.height}};
                  }()}};
        report["window"] = win;
        // Taken before the first resize, so the picture shows the window at its opening size.
        screenshot();
        // Ask for less than the minimum: GTK holds the window at 800 x 500.
        gtk_window_resize(w, 300, 200);
        g_timeout_add(
            600,
            [](gpointer self) -> gboolean {
                auto* h = static_cast<Harness*>(self);
                int width = 0, height = 0;
                gtk_window_get_size(h->main->gtk_window(), &width, &height);
                h->report["afterShrink"] = Json{{"width", width}, {"height", height}};
                gtk_window_resize(h->main->gtk_window(), 1500, 950);
                g_timeout_add(
                    600,
                    [](gpointer self) -> gboolean {
                        auto* h = static_cast<Harness*>(self);
                        int width = 0, height = 0;
                        gtk_window_get_size(h->main->gtk_window(), &width, &height);
                        h->report["afterGrow"] = Json{{"width", width}, {"height", height}};
                        h->load_foreign_page();
                        return G_SOURCE_REMOVE;
                    },
                    h);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Does nothing unless an artifacts folder is named. Otherwise the report gets the path of the
    // picture, or an empty string if the window has no GDK window yet or the picture could not be
    // taken or written.
    void screenshot() {
        const char* dir = std::getenv("QUILLORA_E2E_ARTIFACTS");
        if (!dir) return;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->gtk_window()));
        GdkPixbuf* pixbuf =
            gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk))
                : nullptr;
        const std::string path = std::string(dir) + "/window.png";
        report["screenshot"] =
            pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) ? path : "";
        if (pixbuf) g_object_unref(pixbuf);
    }

    // A page of another origin in a window of its own: it has no bridge, and a call it makes with
    // the real key is still refused, because its origin is not the app's.
    void load_foreign_page() {
        WindowConfig cfg;
        cfg.label = "foreign";
        cfg.title = "foreign";
        foreign = std::make_shared<GtkShellWindow>(*backend, cfg);
        backend->core()->register_window(foreign);
        WebKitUserContentManager* content = foreign->content_manager();
        g_signal_connect(content, "script-message-received::quilloraTest", G_CALLBACK(on_test_message),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "quilloraTest");
        // The call sits in a try block, so a refusal or an exception becomes the reply text and
        // the closing message is posted either way. Dumping the frame as JSON turns the key, the
        // command and the arguments, with the line breaks between them, into one quoted script
        // string.
        const std::string html =
            "<!doctype html><script>(async function () {"
            "var r = {type: 'foreign', origin: location.origin,"
            " hasBridge: typeof window.__QUILLORA__ !== 'undefined',"
            " flag: typeof window.__QUILLORA_SYSTEM_HTTP__};"
            "try { r.reply = JSON.parse(await window.webkit.messageHandlers.quilloraIpc"
            ".postMessage(" +
            Json(backend->invoke_key() + "\n\"plugin:app|name\"\n{}").dump() +
            ")); } catch (e) { r.reply = String(e); }"
            "window.webkit.messageHandlers.quilloraTest.postMessage(JSON.stringify(r));"
            "})();</script>";
        // The base address gives the page its origin although the text comes from memory, so no
        // request for the document itself is needed. The message handler is registered before
        // this, since the script looks it up as soon as it runs.
        webkit_web_view_load_html(foreign->web_view(), html.c_str(), "https://foreign.example/");
    }
};

// Global because the message signal carries no user data and the hooks in main capture nothing. It
// is set once, before any of them can run.
Harness* harness = nullptr;

void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(v);
    harness->on_message(text ? text : "");
    g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
    quillora::app::prepare_process();
    // Creating the harness also starts the proxy, so its port is known when the options are filled
    // in below.
    harness = new Harness;
    harness->mode = argc > 1 ? argv[1] : "e2e";

    GtkBackendOptions options;
    auto launcher = std::make_unique<Launcher>();
    // The plain pointer has to be taken before the move, which leaves the local one empty.
    harness->launcher = launcher.get();
    options.launcher = std::move(launcher);
    options.ephemeral_data = true;
    options.proxy = "http://127.0.0.1:" + std::to_string(harness->proxy.port());
    // The first script sets the globals and stands ahead of the script that drives the page. Each
    // value goes through a JSON dump, which quotes and escapes it as a script literal.
    options.extra_page_scripts = {
        "window.__E2E_MODE__ = " + Json(harness->mode).dump() + "; window.__E2E_BENCH_CMD__ = " +
            Json(std::getenv("E2E_BENCH_CMD") ? std::getenv("E2E_BENCH_CMD") : "").dump() +
            "; window.__E2E_API__ = " + Json(QUILLORA_API_ORIGIN).dump() + ";",
        read_text_file(harness->mode == "security" ? QUILLORA_E2E_SECURITY_JS : QUILLORA_E2E_PAGE_JS)};
    options.foreign_test_origin = "https://foreign.example";
    options.on_window = [](GtkShellWindow& w) {
        WebKitUserContentManager* content = w.content_manager();
        // Connected before the handler is registered, so that no message can come in while nobody
        // listens.
        g_signal_connect(content, "script-message-received::quilloraTest", G_CALLBACK(on_test_message),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "quilloraTest");
        if (w.label() == "main") harness->main = &w;
        if (std::getenv("E2E_PHASES"))
            std::fprintf(stderr, "window at %.1f ms\n", double(now_ns() - t0) / 1e6);
    };
    options.transport_probes["__e2e_bytes"] = [](const std::string& args) {
        const Json a = Json::parse(args, nullptr, false);
        // The pattern is made once; each answer copies it, as a command copies what it read.
        static const std::vector<std::uint8_t> pattern = [] {
            // The pattern is 64 MiB and repeats every 251 bytes, which does not divide a power of
            // two. A lost 4096-byte block therefore shows in the content: byte 4096 is 80, while
            // byte 0 is 0.
            std::vector<std::uint8_t> p(64u << 20);
            for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i % 251);
            return p;
        }();
        // A request without a size gets no bytes, and one beyond the pattern is cut to its 64 MiB,
        // so the copy below stays inside the vector.
        const std::size_t size = std::min<std::size_t>(a.value("size", 0u), pattern.size());
        Answer answer;
        answer.kind = Answer::Kind::Bytes;
        answer.bytes.assign(pattern.begin(), pattern.begin() + std::ptrdiff_t(size));
        return answer;
    };
    // Fills the store of byte answers with answers nobody fetches, so older ones give way.
    options.transport_probes["__e2e_flood"] = [](const std::string&) {
        for (int i = 0; i < 40; ++i) harness->backend->stash_bytes("main", {1, 2, 3});
        Answer answer;
        answer.json = "null";
        return answer;
    };
    // Does no work of its own, so the time of a call to it is the cost of the bridge.
    options.transport_probes["__e2e_echo"] = [](const std::string&) {
        Answer answer;
        answer.json = "null";
        return answer;
    };
    // The hook is not told which command arrived, so calls of every kind fill the list, the
    // earliest ones falling into the warm-up.
    options.on_call_arrival = [] {
        if (harness->arrivals.size() < 2200) harness->arrivals.push_back(now_ns());
    };
    if (harness->mode == "e2e") {
        // A 1 x 1 PNG for the image pick.
        static const unsigned char kPng[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
            0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
            0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        const char* dir = std::getenv("QUILLORA_E2E_ARTIFACTS");
        // The image is written before the program starts its loop, so it exists when the panel
        // opens. With a single entry, answer_panels selects it by name.
        harness->fixture_images.push_back(std::string(dir ? dir : "/tmp") + "/homework.png");
        std::ofstream(harness->fixture_images.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
        harness->answer_panels();
    } else if (harness->mode == "security") {
        // As many images as one pick allows, each of its own bytes behind a PNG signature.
        const char* dir = std::getenv("QUILLORA_E2E_ARTIFACTS");
        // With more than one entry answer_panels selects everything in the folder, so the folder
        // must hold nothing but these files. Each differs in length as well as content: the first
        // has 150008 bytes, the last 8 + 150000 + 19 * 997 = 168951.
        for (int i = 0; i < 20; ++i) {
            std::string bytes = "\x89PNG\r\n\x1a\n";
            for (int k = 0; k < 150000 + i * 997; ++k) bytes += char((k * (i + 3)) % 253);
            const std::string folder = std::string(dir ? dir : "/tmp") + "/images";
            std::filesystem::create_directories(folder);
            harness->fixture_images.push_back(folder + "/hw-" + std::to_string(i) + ".png");
            std::ofstream(harness->fixture_images.back(), std::ios::binary).write(bytes.data(), bytes.size());
        }
        harness->answer_panels();
    }
    // Ends a run in which an awaited message never comes. Exit code 3 sets this apart from the 2
    // of a proxy that could not be set up.
    g_timeout_add_seconds(
        90,
        [](gpointer) -> gboolean {
            std::printf("E2E-ERROR timed out\n");
            std::fflush(stdout);
            std::_Exit(3);
        },
        nullptr);

    // The options are moved into the backend, so this function can serve just one call. The
    // harness gets its pointer before the backend is handed over, ready for the hooks that use it.
    const int code = quillora::app::run_app({.make_backend = [&options]() -> std::unique_ptr<Backend> {
        auto backend = std::make_unique<GtkBackend>(std::move(options));
        harness->backend = backend.get();
        return backend;
    }});
    // _exit does not flush the C streams, so a report still in the buffer would be lost without
    // this. It also runs no static destructors, while the proxy's thread is still working.
    std::fflush(stdout);
    ::_exit(code);
}
