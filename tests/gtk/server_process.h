// A helper server for window tests (X server, session bus, compositor): a child process that never
// outlives the test and whose output goes to /dev/null, so nothing waits on its pipes; stopped by
// its pid when the fixture ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quillora::testing {

class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

  protected:
    // Starts `command` (a program on PATH, then its arguments); `in_child` runs in the child just
    // before the program replaces it, and `keep_fd` is closed in this process once it has forked.
    void start(const std::vector<std::string>& command, const std::function<void()>& in_child = {},
               int keep_fd = -1) {
        std::vector<char*> argv;
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (in_child) in_child();
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (keep_fd >= 0) ::close(keep_fd);
    }

    // Starts the program that `command(fd)` names, where fd is the write end of a pipe the server
    // announces itself on, and returns the first line it writes there (empty if it wrote none).
    std::string start_and_read_line(const std::function<std::vector<std::string>(int fd)>& command) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        start(
            command(fds[1]), [&] { ::close(fds[0]); }, fds[1]);
        std::string line;
        char buf[256];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            line.append(buf, std::size_t(n));
            if (line.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }

    // What every window test sets besides the display: no DMA-BUF renderer, no portals and no
    // accessibility bus, none of which a private server provides.
    static void use_window_defaults() {
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

    pid_t pid_ = -1;
};

}  // namespace quillora::testing
