// A private Wayland compositor for window tests: weston's headless backend, with its socket in a
// runtime folder of its own, stopped by its pid when the fixture ends.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/gtk/server_process.h"

namespace quillora::testing {

class Weston : public ServerProcess {
  public:
    explicit Weston(const std::filesystem::path& runtime_dir) : runtime_dir_(runtime_dir) {
        std::filesystem::remove_all(runtime_dir_);
        std::filesystem::create_directories(runtime_dir_);
        std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
        const std::string socket = "wayland-test";
        start({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--width=1600",
               "--height=1000", "--idle-time=0"},
              [this] {
                  ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
                  ::unsetenv("WAYLAND_DISPLAY");
                  ::unsetenv("DISPLAY");
              });
        // The compositor is ready once its socket exists.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (std::filesystem::exists(runtime_dir_ / socket)) {
                display_ = socket;
                break;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The socket name for WAYLAND_DISPLAY, or empty when the compositor did not start.
    const std::string& display() const { return display_; }

    // Points GTK in this process (and its children) at the compositor, and away from any X server.
    void use() const {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        ::unsetenv("DISPLAY");
        use_window_defaults();
    }

  private:
    std::filesystem::path runtime_dir_;
    std::string display_;
};

}  // namespace quillora::testing
