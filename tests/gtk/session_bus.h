// A private D-Bus session bus for window tests: the application keeps one instance per session
// bus, so every test that starts it brings its own bus and many tests still run at once. The
// daemon prints its address on a pipe and is stopped by its pid when the fixture ends. It listens
// on a socket file, so processes in another network namespace reach it too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillora::testing {

class SessionBus {
  public:
    SessionBus() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = "--print-address=" + std::to_string(fds[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--address=unix:dir=/tmp",
                     fd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[256];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            address_.append(buf, std::size_t(n));
            if (address_.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ~SessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The bus address, or empty when the daemon did not start.
    const std::string& address() const { return address_; }

    // Points this process (and its children) at the bus.
    void use() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace quillora::testing
