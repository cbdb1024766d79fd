// What a windowing backend (GTK for the product, headless for tests and the bridge driver) gives
// the shell core.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/file_panels.h"
#include "shell/opener.h"
#include "shell/window.h"

namespace quillora::shell {

class AppCore;

struct BackendInit {
    AppCore* core = nullptr;
    std::string invoke_key;
    std::vector<std::string> plugin_scripts;  // page start-up scripts of the plugins, in order
    const GeneratedContext* context = nullptr;
};

// Why no event loop could be made: called off the main thread (a misuse the shell treats as fatal)
// or the loop itself failed to start (no display, no session bus, ...).
struct EventLoopFailure {
    bool off_main_thread = false;
    std::string message;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // The page origin that counts as the application's own ("quillora://localhost" in the window).
    virtual std::string app_origin() const = 0;
    virtual void attach(const BackendInit& init) = 0;
    virtual void install_default_menu() = 0;
    // Must run on the main thread; anything else is refused. The application's identity (its id,
    // and so its data and cache folders) comes from the configuration.
    virtual std::expected<void, EventLoopFailure> create_event_loop(const GeneratedContext& context) = 0;
    // Runs `fn` on the main thread, in the order posted. Safe from any thread.
    virtual void post_main(std::function<void()> fn) = 0;
    // Runs the event loop; `on_ready` runs once on its first turn. Returns the loop's exit code.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void exit(int code) = 0;
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) = 0;
    // Delivers one channel message to the page of a window. Called on the main thread.
    virtual void deliver_channel(const std::string& window_label, std::uint64_t channel,
                                 const std::string& json_text) = 0;
    virtual FilePanels& file_panels() = 0;
    // Hands addresses that passed the opener's checks to the desktop. Called on the main thread.
    virtual UrlLauncher& url_launcher() = 0;
};

}  // namespace quillora::shell
