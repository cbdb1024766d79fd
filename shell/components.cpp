// The shell's built-in components. Queries answer from the shell's own state and the calling
// window; what a component cannot do on this platform answers an error value that says so.
#include <filesystem>

#include "shell/app.h"
#include "shell/readers.h"

namespace quillora::shell {
namespace {

constexpr std::string_view kShellVersion = "1.0.0";

bool unsupported(Invoke& call, std::string_view component) {
    call.resolver.reject(Json(std::string(component) + "." + call.message.command +
                              " is not supported on this platform"));
    return true;
}

bool app_component(Invoke call) {
    const auto& cfg = call.message.app->context().config;
    const std::string& c = call.message.command;
    if (c == "name") call.resolver.resolve(cfg.product_name);
    else if (c == "version") call.resolver.resolve(cfg.version);
    else if (c == "identifier") call.resolver.resolve(cfg.identifier);
    else if (c == "bundle_type") call.resolver.resolve(nullptr);
    else if (c == "shell_version") call.resolver.resolve(std::string(kShellVersion));
    else if (c == "supports_multiple_windows") call.resolver.resolve(true);
    else if (c == "register_listener" || c == "remove_listener") call.resolver.resolve(nullptr);
    else return unsupported(call, "app");
    return true;
}

bool window_component(Invoke call) {
    const std::string& c = call.message.command;
    std::shared_ptr<Window> w = call.message.window;
    if (const Json* label = call.message.args.member("label"); label && label->is_string()) {
        w = call.message.app->window(label->get<std::string>());
    }
    if (c == "get_all_windows") {
        Json labels = Json::array();
        for (const auto& win : call.message.app->windows()) labels.push_back(win->label());
        call.resolver.resolve(labels);
        return true;
    }
    if (!w) {
        call.resolver.reject(Json("window not found"));
        return true;
    }
    if (c == "title") call.resolver.resolve(w->title());
    else if (c == "is_visible") call.resolver.resolve(w->is_visible());
    else if (c == "is_focused") call.resolver.resolve(w->is_focused());
    else if (c == "is_minimized") call.resolver.resolve(w->is_minimized());
    else if (c == "is_maximized") call.resolver.resolve(w->is_maximized());
    else if (c == "inner_size" || c == "outer_size") {
        const Size s = w->inner_size();
        call.resolver.resolve(Json{{"width", s.width}, {"height", s.height}});
    } else return unsupported(call, "window");
    return true;
}

bool path_component(Invoke call) {
    namespace fs = std::filesystem;
    const std::string& c = call.message.command;
    auto path = read_text(call.message, "path");
    if (c == "basename" || c == "dirname" || c == "extname" || c == "is_absolute" || c == "normalize") {
        if (!path) {
            call.resolver.reject(path.error());
            return true;
        }
        const fs::path p(*path);
        if (c == "basename") call.resolver.resolve(p.filename().string());
        else if (c == "dirname") call.resolver.resolve(p.parent_path().string());
        else if (c == "extname") call.resolver.resolve(p.has_extension() ? p.extension().string().substr(1) : "");
        else if (c == "is_absolute") call.resolver.resolve(p.is_absolute());
        else call.resolver.resolve(p.lexically_normal().string());
        return true;
    }
    return unsupported(call, "path");
}

Plugin component(std::string name, InvokeHandler handler) {
    return Plugin{std::move(name), std::nullopt, std::move(handler), {}};
}

InvokeHandler unsupported_component(std::string name) {
    return [name](Invoke call) { return unsupported(call, name); };
}

}  // namespace

std::vector<Plugin> builtin_components() {
    std::vector<Plugin> out;
    out.push_back(component("app", app_component));
    out.push_back(component("event", unsupported_component("event")));
    out.push_back(component("image", unsupported_component("image")));
    out.push_back(component("menu", unsupported_component("menu")));
    out.push_back(component("path", path_component));
    out.push_back(component("resources", unsupported_component("resources")));
    out.push_back(component("webview", unsupported_component("webview")));
    out.push_back(component("window", window_component));
    return out;
}

}  // namespace quillora::shell
