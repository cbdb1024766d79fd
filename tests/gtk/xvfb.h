// A private X server for GUI tests: Xvfb picks a free display itself (-displayfd) and is stopped
// by its pid when the fixture ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillora::testing {

class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Never outlive the test, and keep its output pipes free, so nothing waits on them.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[32];
        std::string number;
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            number.append(buf, std::size_t(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

    // Points GTK in this process (and its children) at the server.
    void use() const {
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quillora::testing
