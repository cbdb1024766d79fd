// A private X server for GUI tests: Xvfb picks a free display itself (-displayfd) and is stopped
// by its pid when the fixture ends.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gtk/server_process.h"

namespace quillora::testing {

class Xvfb : public ServerProcess {
  public:
    Xvfb() {
        const std::string number = start_and_read_line([](int fd) {
            return std::vector<std::string>{"Xvfb", "-displayfd",   std::to_string(fd), "-screen",
                                            "0",    "1600x1000x24", "-nolisten",        "tcp"};
        });
        if (!number.empty()) display_ = ":" + number;
    }

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

    // Points GTK in this process (and its children) at the server.
    void use() const {
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        use_window_defaults();
    }

  private:
    std::string display_;
};

}  // namespace quillora::testing
