#pragma once

#include <string>

namespace quillora::shell {

struct Size {
    int width = 0;
    int height = 0;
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
};

}  // namespace quillora::shell
