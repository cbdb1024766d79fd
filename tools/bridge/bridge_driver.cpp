#include "tools/bridge/bridge_driver.h"

#include <poll.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "app/process_start.h"
#include "app/run_app.h"
#include "platform/base64.h"
#include "shell/call_frame.h"
#include "shell/channel.h"
#include "shell/headless/handoff.h"

namespace quillora::tools {

BridgeDriver::BridgeDriver(shell::headless::HeadlessBackend& backend, Writer write)
    : backend_(backend), write_(std::move(write)) {
    backend_.set_channel_observer([this](const std::string&, std::uint64_t id, const std::string& json) {
        Json message = Json::parse(json, nullptr, false);
        write_(Json{{"channel", id}, {"message", message}}.dump());
    });
}

// Numbers count up from 1 over the driver's whole life, so two markers never share a channel:
// ["$channel", "$channel"] takes 1 and 2.
std::string BridgeDriver::make_channel_arg() {
    return shell::Channel::arg_text(next_channel_++);
}

// Replaces values that equal the marker exactly; object keys and longer texts such as "$channel2"
// stay as they are. The recursion is bounded because handle_line refuses deep lines before parsing
// them.
Json BridgeDriver::replace_channel_markers(Json value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "$channel") return make_channel_arg();
    if (value.is_object() || value.is_array()) {
        for (auto& v : value) v = replace_channel_markers(std::move(v));
    }
    return value;
}

void BridgeDriver::handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // A refusal takes a slot like a request, so it waits for earlier answers instead of overtaking
    // them.
    auto refuse = [this](std::string_view why) {
        auto slot = std::make_shared<Slot>();
        slot->line = Json{{"err", why}}.dump();
        pending_.push_back(slot);
        flush();
    };
    // The request's own object holds the arguments one level down. Deeper lines are refused as the
    // shell refuses such arguments, before any value is built: copying one recurses.
    if (!shell::nesting_within(line, shell::kMaxArgsDepth + 1)) return refuse(shell::kMalformedArgs);
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return refuse("malformed request: not a JSON object");
    // Control lines are tested first and take no slot, so they get no answer line; a line with
    // both "panel" and "cmd" counts as a panel answer alone.
    if (req.contains("panel")) {
        backend_.panels().queue_answer(req["panel"]);
        return;
    }
    if (req.contains("windowState")) {
        const Json& ws = req["windowState"];
        const std::string label = ws.value("label", "main");
        if (auto w = backend_.headless_window(label)) {
            if (ws.contains("visible")) w->set_visible(ws["visible"].get<bool>());
            if (ws.contains("focused")) w->set_focused(ws["focused"].get<bool>());
            if (ws.contains("minimized")) w->set_minimized(ws["minimized"].get<bool>());
        }
        return;
    }
    if (req.contains("openWindow") && req["openWindow"].is_string()) {
        backend_.open_window(req["openWindow"].get<std::string>());
        return;
    }
    request(req);
}

void BridgeDriver::request(const Json& req) {
    auto slot = std::make_shared<Slot>();
    // The slot is queued before the call is made, which fixes the answer's place whether the
    // callback runs at once or after later requests.
    pending_.push_back(slot);
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
        slot->line = Json{{"err", "malformed request: \"cmd\" must be a text"}}.dump();
        return flush();
    }
    shell::IpcRequest r;
    r.key =
        req.contains("key") && req["key"].is_string() ? req["key"].get<std::string>() : backend_.invoke_key();
    r.window_label = req.value("window", std::string("main"));
    r.webview_label = r.window_label;
    r.origin = req.value("origin", std::string("app"));
    r.command = req["cmd"].get<std::string>();
    r.args = req.contains("args") ? replace_channel_markers(req["args"]).dump() : "{}";
    backend_.invoke(std::move(r), [this, slot](shell::Answer a) {
        switch (a.kind) {
            // The text is already JSON, so it is spliced in as it stands: [1,2] gives
            // {"ok":[1,2]}.
            case shell::Answer::Kind::Json:
                slot->line = "{\"ok\":" + a.json + "}";
                break;
            case shell::Answer::Kind::Error:
                slot->line = "{\"err\":" + a.json + "}";
                break;
            case shell::Answer::Kind::Bytes:
                slot->line = Json{{"bytes", platform::base64_encode(a.bytes)}}.dump();
                break;
        }
        flush();
    });
}

void BridgeDriver::flush() {
    // Stops at the first unanswered slot. If B is answered before A, nothing is written; A's
    // answer then releases both lines, A first.
    while (!pending_.empty() && pending_.front()->line) {
        write_(*pending_.front()->line);
        pending_.pop_front();
    }
    if (input_ended_ && pending_.empty()) backend_.exit(0);
}

void BridgeDriver::end_of_input() {
    // Set before the panels are dismissed, since a dismissal may answer the last request and that
    // flush must already see the end of input.
    input_ended_ = true;
    backend_.panels().dismiss_open_panels();
    flush();
}

int run_bridge_driver() {
    app::prepare_process();
    std::ios::sync_with_stdio(false);
    shell::headless::HeadlessBackend* backend = nullptr;
    std::unique_ptr<BridgeDriver> driver;

    app::RunOptions options;
    options.make_backend = [&backend] {
        auto b = std::make_unique<shell::headless::HeadlessBackend>();
        backend = b.get();
        return b;
    };
    options.on_built = [&](const shell::AppHandle&) {
        driver = std::make_unique<BridgeDriver>(*backend, [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        });
        // The reader hands each line to the main thread, which handles calls one at a time.
        std::thread([backend, d = driver.get()] {
            std::string line;
            for (;;) {
                // A client that waits for each answer sends its next line right after: look for
                // it for a bounded time first, so the reader is not asleep in read() when it
                // comes. What is already buffered needs no look. On one CPU the client that
                // writes the line needs that CPU, and waking the reader there costs little.
                if (shell::headless::several_cpus() && std::cin.rdbuf()->in_avail() <= 0) {
                    shell::headless::spin_until(
                        [] {
                            pollfd input{STDIN_FILENO, POLLIN, 0};
                            return ::poll(&input, 1, 0) != 0;
                        },
                        shell::headless::kSpinBudget);
                }
                if (!std::getline(std::cin, line)) break;
                backend->post_main([d, line] { d->handle_line(line); });
            }
            backend->post_main([d] { d->end_of_input(); });
        }).detach();
    };
    const int code = app::run_app(std::move(options));
    // The reader thread and late answers still point at the driver: it lives until the process ends.
    (void)driver.release();
    return code;
}

}  // namespace quillora::tools
