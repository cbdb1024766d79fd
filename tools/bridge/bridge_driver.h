// The bridge driver's line protocol over the headless shell. Each request line is handled on the
// main thread; answers are written in the order of the requests, channel messages as they arrive.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/headless/headless_backend.h"

namespace quillora::tools {

class BridgeDriver {
  public:
    using Writer = std::function<void(const std::string& line)>;

    BridgeDriver(shell::headless::HeadlessBackend& backend, Writer write);

    // Handles one input line (main thread).
    void handle_line(const std::string& line);
    // The input has ended: open panels are dismissed (no answer can come any more) and the loop
    // ends once every request has been answered (main thread).
    void end_of_input();

  private:
    struct Slot {
        std::optional<std::string> line;
    };
    void flush();
    std::string make_channel_arg();
    Json replace_channel_markers(Json value);
    void request(const Json& req);

    shell::headless::HeadlessBackend& backend_;
    Writer write_;
    std::deque<std::shared_ptr<Slot>> pending_;
    std::uint64_t next_channel_ = 1;
    bool input_ended_ = false;
};

// Runs the driver over standard input and output; answers the process's exit code.
int run_bridge_driver();

}  // namespace quillora::tools
