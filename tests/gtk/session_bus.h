// A private D-Bus session bus for window tests: the application keeps one instance per session
// bus, so every test that starts it brings its own bus and many tests still run at once. The
// daemon prints its address on a pipe and is stopped by its pid when the fixture ends. It listens
// on a socket file, so processes in another network namespace reach it too.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gtk/server_process.h"

namespace quillora::testing {

class SessionBus : public ServerProcess {
  public:
    SessionBus() {
        address_ = start_and_read_line([](int fd) {
            return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:dir=/tmp",
                                            "--print-address=" + std::to_string(fd)};
        });
    }

    // The bus address, or empty when the daemon did not start.
    const std::string& address() const { return address_; }

    // Points this process (and its children) at the bus.
    void use() const { ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }

  private:
    std::string address_;
};

}  // namespace quillora::testing
