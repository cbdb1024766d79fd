// The shell's built-in components. Queries answer from the shell's own state and the calling
// window (the backend's real window); what a component cannot do on this platform answers an error
// value that says so.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/app.h"
#include "shell/readers.h"

namespace quillora::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellVersion = "1.0.0";

// Rejects with text such as "menu.open is not supported on this platform". Returning true lets a
// handler answer the call and leave in one statement.
bool unsupported(Invoke& call, std::string_view component) {
    call.resolver.reject(
        Json(std::string(component) + "." + call.message.command + " is not supported on this platform"));
    return true;
}

// Passes a result on as the call's one answer. The event handlers use it for failed argument
// reads, wrapping the error in an expected whose value type plays no part.
template <class T>
bool reply(Invoke& call, const std::expected<T, Json>& value) {
    if (!value)
        call.resolver.reject(value.error());
    else
        call.resolver.resolve(*value);
    return true;
}

bool app_component(Invoke call) {
    const auto& cfg = call.message.app->context().config;
    const std::string& c = call.message.command;
    // An exact match picks the answer. bundle_type is null, and the two listener commands answer
    // null without recording anything.
    if (c == "name")
        call.resolver.resolve(cfg.product_name);
    else if (c == "version")
        call.resolver.resolve(cfg.version);
    else if (c == "identifier")
        call.resolver.resolve(cfg.identifier);
    else if (c == "bundle_type")
        call.resolver.resolve(nullptr);
    else if (c == "shell_version")
        call.resolver.resolve(std::string(kShellVersion));
    else if (c == "supports_multiple_windows")
        call.resolver.resolve(true);
    else if (c == "register_listener" || c == "remove_listener")
        call.resolver.resolve(nullptr);
    else
        return unsupported(call, "app");
    return true;
}

// Events between the page and the shell: listeners are channels, keyed by event name.
class EventHub {
  public:
    // Routes the event commands. listen stores a channel and answers an id, emit and emit_to send
    // to the stored channels, and unlisten removes by id. The page must keep the id it was given,
    // since unlisten accepts nothing else.
    bool handle(Invoke call) {
        const std::string& c = call.message.command;
        if (c == "listen") return listen(call);
        if (c == "unlisten") {
            auto id = read_u64(call.message, "eventId");
            if (!id) return reply(call, std::expected<Json, Json>(std::unexpected(id.error())));
            std::lock_guard lock(mu_);
            // An id that matches nothing removes nothing and still answers null, so a repeated
            // unlisten succeeds too.
            std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id; });
            call.resolver.resolve(nullptr);
            return true;
        }
        if (c == "emit" || c == "emit_to") {
            auto event = read_text(call.message, "event");
            if (!event) return reply(call, std::expected<Json, Json>(std::unexpected(event.error())));
            // Left unset for a plain emit, which then reaches the listeners of the event whatever
            // target they chose.
            std::optional<std::string> target;
            if (c == "emit_to") {
                auto t = read_value(call.message, "target");
                if (!t) return reply(call, std::expected<Json, Json>(std::unexpected(t.error())));
                if (t->is_string())
                    target = t->get<std::string>();
                else if (t->is_object() && t->contains("label") && (*t)["label"].is_string())
                    target = (*t)["label"].get<std::string>();
            }
            const Json* payload = call.message.args.member("payload");
            emit(*event, target, payload ? *payload : Json());
            call.resolver.resolve(nullptr);
            return true;
        }
        return unsupported(call, "event");
    }

  private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        std::string target;  // the window label it listens for; empty: any
        Channel channel;
    };

    // Both required arguments are read before the lock is taken, so a malformed call changes
    // nothing. The target is optional, and only an object with a string label narrows the listener
    // to one window.
    bool listen(Invoke& call) {
        auto event = read_text(call.message, "event");
        if (!event) return reply(call, std::expected<Json, Json>(std::unexpected(event.error())));
        auto channel = read_channel(call.message, "handler");
        if (!channel) return reply(call, std::expected<Json, Json>(std::unexpected(channel.error())));
        std::string target;
        if (const Json* t = call.message.args.member("target");
            t && t->is_object() && t->contains("label") && (*t)["label"].is_string())
            target = (*t)["label"].get<std::string>();
        std::lock_guard lock(mu_);
        // Ids start at 1 and are not reused after unlisten. The lock covers both the counter and
        // the list, so two calls at once cannot get the same id.
        const std::uint64_t id = ++next_id_;
        listeners_.push_back(Listener{id, *event, std::move(target), std::move(*channel)});
        call.resolver.resolve(id);
        return true;
    }

    // The lock is held until the last send, so the listener list cannot change during the loop.
    // Since unlisten takes the same lock, an emit that starts after a removal no longer sees that
    // listener.
    void emit(const std::string& event, const std::optional<std::string>& target, const Json& payload) {
        std::lock_guard lock(mu_);
        for (const auto& l : listeners_) {
            if (l.event != event) continue;
            // Skips only a listener that asked for another label. For an emit to "main", listeners
            // with target "main" or none receive it and one with "settings" does not.
            if (target && !l.target.empty() && l.target != *target) continue;
            l.channel.send(Json{{"event", event}, {"id", l.id}, {"payload", payload}});
        }
    }

    std::mutex mu_;
    std::uint64_t next_id_ = 0;
    std::vector<Listener> listeners_;
};

Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", {{"x", m.position.x}, {"y", m.position.y}}},
                {"size", {{"width", m.size.width}, {"height", m.size.height}}},
                {"scaleFactor", m.scale_factor}};
}

Json optional_monitor(const std::optional<Monitor>& m) {
    return m ? monitor_json(*m) : Json();
}

Json size_json(Size s) {
    return Json{{"width", s.width}, {"height", s.height}};
}
Json position_json(Position p) {
    return Json{{"x", p.x}, {"y", p.y}};
}

// A string "label" picks the window by name; without one the calling window is meant. The lookup's
// result is returned as it is, with no fallback to the caller, so both users test it for null
// first.
std::shared_ptr<Window> target_window(const Invoke& call) {
    if (const Json* label = call.message.args.member("label"); label && label->is_string())
        return call.message.app->window(label->get<std::string>());
    return call.message.window;
}

bool window_component(Invoke call) {
    const std::string& c = call.message.command;
    if (c == "get_all_windows") {
        Json labels = Json::array();
        for (const auto& win : call.message.app->windows()) labels.push_back(win->label());
        call.resolver.resolve(labels);
        return true;
    }
    const std::shared_ptr<Window> w = target_window(call);
    if (!w) {
        call.resolver.reject(Json("window not found"));
        return true;
    }
    using Query = Json (*)(Window&);
    // Built once, on the first call that gets here. The entries capture nothing, so they convert
    // to plain function pointers and receive the window as their argument. A further query without
    // arguments needs only an entry here.
    static const std::map<std::string, Query, std::less<>> kQueries = {
        {"title", [](Window& w) { return Json(w.title()); }},
        {"is_visible", [](Window& w) { return Json(w.is_visible()); }},
        {"is_focused", [](Window& w) { return Json(w.is_focused()); }},
        {"is_minimized", [](Window& w) { return Json(w.is_minimized()); }},
        {"is_maximized", [](Window& w) { return Json(w.is_maximized()); }},
        {"is_fullscreen", [](Window& w) { return Json(w.is_fullscreen()); }},
        {"is_decorated", [](Window& w) { return Json(w.is_decorated()); }},
        {"is_resizable", [](Window& w) { return Json(w.is_resizable()); }},
        {"is_closable", [](Window& w) { return Json(w.is_closable()); }},
        {"is_maximizable", [](Window& w) { return Json(w.is_maximizable()); }},
        {"is_minimizable", [](Window& w) { return Json(w.is_minimizable()); }},
        {"is_always_on_top", [](Window& w) { return Json(w.is_always_on_top()); }},
        {"is_enabled", [](Window& w) { return Json(w.is_enabled()); }},
        {"inner_size", [](Window& w) { return size_json(w.inner_size()); }},
        {"outer_size", [](Window& w) { return size_json(w.outer_size()); }},
        {"inner_position", [](Window& w) { return position_json(w.inner_position()); }},
        {"outer_position", [](Window& w) { return position_json(w.outer_position()); }},
        {"scale_factor", [](Window& w) { return Json(w.scale_factor()); }},
        {"theme", [](Window& w) { return Json(w.theme()); }},
        {"current_monitor", [](Window& w) { return optional_monitor(w.current_monitor()); }},
        {"primary_monitor", [](Window& w) { return optional_monitor(w.primary_monitor()); }},
        {"available_monitors",
         [](Window& w) {
             Json list = Json::array();
             for (const auto& m : w.monitors()) list.push_back(monitor_json(m));
             return list;
         }},
        {"cursor_position",
         [](Window& w) {
             const auto p = w.cursor_position();
             return p ? position_json(*p) : Json();
         }},
    };
    if (const auto it = kQueries.find(c); it != kQueries.end()) {
        call.resolver.resolve(it->second(*w));
        return true;
    }
    if (c == "monitor_from_point") {
        auto x = read_value(call.message, "x");
        auto y = read_value(call.message, "y");
        // Both reads must have succeeded before their values are looked at, hence the order of the
        // tests. If both arguments are bad, the error names x.
        if (!x || !y || !x->is_number() || !y->is_number()) {
            call.resolver.reject(invalid_args(c, !x || !x->is_number() ? "x" : "y", "expected a number"));
            return true;
        }
        // The conversion to int drops the fraction toward zero: 12.9 becomes 12 and -3.7 becomes
        // -3. A point with no monitor answers null.
        call.resolver.resolve(
            optional_monitor(w->monitor_at({int(x->get<double>()), int(y->get<double>())})));
        return true;
    }
    if (c == "toggle_maximize") {
        if (auto done = w->toggle_maximize(); !done)
            call.resolver.reject(Json(done.error()));
        else
            call.resolver.resolve(nullptr);
        return true;
    }
    if (c == "activity_name" || c == "scene_identifier") {
        call.resolver.reject(Json("window." + c + " is only available on mobile systems"));
        return true;
    }
    return unsupported(call, "window");
}

bool webview_component(Invoke call) {
    const std::string& c = call.message.command;
    if (c == "get_all_webviews") {
        Json list = Json::array();
        // Each web view is listed with the label of the window that holds it; a window that
        // reports none adds nothing.
        for (const auto& win : call.message.app->windows())
            for (const auto& label : win->webviews())
                list.push_back(Json{{"label", label}, {"windowLabel", win->label()}});
        call.resolver.resolve(list);
        return true;
    }
    // The "label" argument is looked up among the windows here too, not among the web view labels
    // listed above.
    const std::shared_ptr<Window> w = target_window(call);
    if (!w) {
        call.resolver.reject(Json("webview not found"));
        return true;
    }
    // Each window holds one web view that fills it.
    if (c == "webview_position")
        call.resolver.resolve(Json{{"x", 0}, {"y", 0}});
    else if (c == "webview_size")
        call.resolver.resolve(size_json(w->inner_size()));
    else if (c == "toggle_devtools")
        call.resolver.reject(Json("the developer tools are not available in this build"));
    else
        return unsupported(call, "webview");
    return true;
}

// Takes the variable only when it holds an absolute path. Unset, empty and relative values give
// the fallback: XDG_CACHE_HOME=cache is ignored.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::string(v) : fallback;
}

// A directory of ~/.config/user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""), or the default.
std::string user_dir(const std::string& home, const std::string& config, std::string_view key,
                     std::string_view fallback) {
    // If the file cannot be opened, the first read fails and the loop is skipped, which leaves the
    // fallback.
    std::ifstream in(config + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        // The shortest usable line is the key, "=" and two quotes, hence the + 3. The length test
        // comes before the index, so line[key.size()] stays in range.
        if (!line.starts_with(key) || line.size() < key.size() + 3 || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // With home /home/u, the value $HOME/Downloads loses its first 5 characters and becomes
        // /home/u/Downloads. A value that is still not absolute is passed over, and the search
        // goes on to later lines.
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        if (value.starts_with("/")) return value;
    }
    return home + "/" + std::string(fallback);
}

// Builds the path as text only: nothing is created or checked for existence. The names starting
// with "app" append the identifier, so with data folder /d and identifier x, appLog is /d/x/logs.
// The user-dirs file is read only for the names from desktop to audio.
std::optional<std::string> named_directory(const std::string& name, const std::string& identifier) {
    const std::string home = env_or("HOME", "/");
    const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
    const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
    const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache");
    if (name == "home") return home;
    if (name == "data" || name == "localData") return data;
    if (name == "config") return config;
    if (name == "cache") return cache;
    if (name == "temp") return env_or("TMPDIR", "/tmp");
    if (name == "appData" || name == "appLocalData") return data + "/" + identifier;
    if (name == "appConfig") return config + "/" + identifier;
    if (name == "appCache") return cache + "/" + identifier;
    if (name == "appLog") return data + "/" + identifier + "/logs";
    if (name == "desktop") return user_dir(home, config, "XDG_DESKTOP_DIR", "Desktop");
    if (name == "document") return user_dir(home, config, "XDG_DOCUMENTS_DIR", "Documents");
    if (name == "download") return user_dir(home, config, "XDG_DOWNLOAD_DIR", "Downloads");
    if (name == "picture") return user_dir(home, config, "XDG_PICTURES_DIR", "Pictures");
    if (name == "video") return user_dir(home, config, "XDG_VIDEOS_DIR", "Videos");
    if (name == "audio") return user_dir(home, config, "XDG_MUSIC_DIR", "Music");
    return std::nullopt;
}

// All or nothing: one element that is not a string refuses the whole list. An empty array is valid
// and gives an empty list.
std::expected<std::vector<std::string>, Json> read_paths(const InvokeMessage& m) {
    auto v = read_value(m, "paths");
    if (!v) return std::unexpected(v.error());
    if (!v->is_array())
        return std::unexpected(invalid_args(m.command, "paths", "expected a sequence of strings"));
    std::vector<std::string> out;
    for (const auto& p : *v) {
        if (!p.is_string())
            return std::unexpected(invalid_args(m.command, "paths", "expected a sequence of strings"));
        out.push_back(p.get<std::string>());
    }
    return out;
}

bool path_component(Invoke call) {
    const std::string& c = call.message.command;
    if (c == "basename" || c == "dirname" || c == "extname" || c == "is_absolute" || c == "normalize") {
        auto path = read_text(call.message, "path");
        if (!path) {
            call.resolver.reject(path.error());
            return true;
        }
        // These answers come from the text alone; the disk is not consulted. For "/a/b.txt" the
        // first three are "b.txt", "/a" and "txt", the last without its dot, and ".profile" has no
        // extension. Normalizing turns "/a/./b/../c" into "/a/c".
        const fs::path p(*path);
        if (c == "basename")
            call.resolver.resolve(p.filename().string());
        else if (c == "dirname")
            call.resolver.resolve(p.parent_path().string());
        else if (c == "extname")
            call.resolver.resolve(p.has_extension() ? p.extension().string().substr(1) : "");
        else if (c == "is_absolute")
            call.resolver.resolve(p.is_absolute());
        else
            call.resolver.resolve(p.lexically_normal().string());
        return true;
    }
    if (c == "join" || c == "resolve") {
        auto paths = read_paths(call.message);
        if (!paths) {
            call.resolver.reject(paths.error());
            return true;
        }
        // Appending an absolute path replaces what came before, so joining "a", "/b" and "c" gives
        // "/b/c". resolve starts from the process's current folder and folds the dots away, while
        // join keeps them: "a" and "../b" give "a/../b".
        fs::path out = c == "resolve" ? fs::current_path() : fs::path();
        for (const auto& p : *paths) out /= p;
        call.resolver.resolve((c == "resolve" ? out.lexically_normal() : out).string());
        return true;
    }
    if (c == "resolve_directory") {
        auto name = read_text(call.message, "directory");
        if (!name) {
            call.resolver.reject(name.error());
            return true;
        }
        auto dir = named_directory(*name, call.message.app->context().config.identifier);
        if (!dir)
            call.resolver.reject(Json("unknown directory " + *name));
        else
            call.resolver.resolve(*dir);
        return true;
    }
    return unsupported(call, "path");
}

bool resources_component(Invoke call) {
    if (call.message.command != "close") return unsupported(call, "resources");
    // The id is read first, so a malformed one gets the argument error and not the lookup one.
    auto rid = read_u64(call.message, "rid");
    if (!rid) call.resolver.reject(rid.error());
    // The shell hands out no resource handles to the page, so no id names one.
    else
        call.resolver.reject(Json("resource " + std::to_string(*rid) + " not found"));
    return true;
}

Plugin component(std::string name, InvokeHandler handler) {
    return Plugin{std::move(name), std::nullopt, std::move(handler), {}};
}

// The name is captured by value, since the handler runs after this call has returned.
InvokeHandler unsupported_component(std::string name) {
    return [name](Invoke call) { return unsupported(call, name); };
}

}  // namespace

std::vector<Plugin> builtin_components() {
    // One hub serves the event component. The handler holds it through a shared_ptr, which keeps
    // it alive as long as the handler, and copies of the handler see the same listeners. Each call
    // of this function makes a new hub with no listeners.
    auto events = std::make_shared<EventHub>();
    std::vector<Plugin> out;
    out.push_back(component("app", app_component));
    out.push_back(component("event", [events](Invoke call) { return events->handle(std::move(call)); }));
    out.push_back(component("image", unsupported_component("image")));
    out.push_back(component("menu", unsupported_component("menu")));
    out.push_back(component("path", path_component));
    out.push_back(component("resources", resources_component));
    out.push_back(component("webview", webview_component));
    out.push_back(component("window", window_component));
    return out;
}

}  // namespace quillora::shell
