// A private Wayland compositor for window tests: weston's headless backend, with its socket in a
// runtime folder of its own, stopped by its pid when the fixture ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace quillora::testing {

class Weston {
  public:
    explicit Weston(const std::filesystem::path& runtime_dir) : runtime_dir_(runtime_dir) {
        std::filesystem::remove_all(runtime_dir_);
        std::filesystem::create_directories(runtime_dir_);
        std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
        const std::string socket = "wayland-test";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("DISPLAY");
            ::execlp("weston", "weston", "--backend=headless-backend.so", ("--socket=" + socket).c_str(),
                     "--width=1600", "--height=1000", "--idle-time=0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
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
    ~Weston() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // The socket name for WAYLAND_DISPLAY, or empty when the compositor did not start.
    const std::string& display() const { return display_; }

    // Points GTK in this process (and its children) at the compositor, and away from any X server.
    void use() const {
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        ::unsetenv("DISPLAY");
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

  private:
    std::filesystem::path runtime_dir_;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quillora::testing
