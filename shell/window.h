#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {

struct Size {
    int width = 0;
    int height = 0;
};

struct Position {
    int x = 0;
    int y = 0;
};

struct Monitor {
    std::string name;
    Position position;
    Size size;
    double scale_factor = 1;
};

// A window as the shell knows it. Backends implement it over their real windows; every query is
// safe from any thread (backends answer from state they keep current on the main thread).
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual std::string title() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual Size inner_size() const = 0;

    // Further queries for the window component. Called on the main thread; a backend without the
    // facility keeps the defaults, which answer as a plain fixed window would.
    virtual Size outer_size() const { return inner_size(); }
    virtual Position inner_position() const { return {}; }
    virtual Position outer_position() const { return {}; }
    virtual double scale_factor() const { return 1; }
    virtual std::string theme() const { return "light"; }
    virtual bool is_fullscreen() const { return false; }
    virtual bool is_decorated() const { return true; }
    virtual bool is_resizable() const { return true; }
    virtual bool is_closable() const { return true; }
    virtual bool is_maximizable() const { return true; }
    virtual bool is_minimizable() const { return true; }
    virtual bool is_always_on_top() const { return false; }
    virtual bool is_enabled() const { return true; }
    virtual std::vector<Monitor> monitors() const { return {}; }
    virtual std::optional<Monitor> current_monitor() const { return std::nullopt; }
    virtual std::optional<Monitor> primary_monitor() const { return std::nullopt; }
    virtual std::optional<Monitor> monitor_at(Position) const { return std::nullopt; }
    virtual std::optional<Position> cursor_position() const { return std::nullopt; }
    virtual std::expected<void, std::string> toggle_maximize() {
        return std::unexpected(std::string("toggling maximised is not supported by this window"));
    }
    // The labels of the web views the window holds.
    virtual std::vector<std::string> webviews() const { return {label()}; }
};

}  // namespace quillora::shell
