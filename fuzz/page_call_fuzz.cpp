// A page call as the window hands it over: the first line is the command's name, the rest its
// arguments' JSON text. The application runs on the headless backend with the shell's built-in
// components, the reject-only and push plugins and the app commands; what would reach a network
// or a system service (the transport, the keyring, discovery and probes) is left out, so every call
// either answers or is refused at once.
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/dispatcher.h"
#include "app/generated_context.h"
#include "app/reject_plugins.h"
#include "core/src/broker_flags.h"
#include "core/src/native_export/export_broker.h"
#include "core/src/native_files/file_broker.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/native_print/print_broker.h"
#include "plugins/native_push_plugin.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/opener.h"

namespace {

using namespace quillora;

// The app commands that would reach the local network or the DNS-SD daemon.
bool leaves_the_process(std::string_view command) {
    return command == "native_lan_begin" || command == "native_lan_discover" ||
           command == "native_lan_manual_target" || command == "native_lan_probe";
}

shell::headless::HeadlessBackend* g_backend = nullptr;

void start_app() {
    shell::Builder builder;
    app::manage_brokers(builder);
    builder.plugin(shell::opener_component()).plugin(shell::dialog_component()).plugin(shell::fs_component());
    builder.plugin(plugins::push_plugin())
        .plugin(app::fold_plugin())
        .plugin(app::lan_internal_plugin())
        .plugin(app::export_internal_plugin());
    builder.invoke_handler([](shell::Invoke call) {
        if (leaves_the_process(call.message.command)) return false;
        return app::dispatch_command(std::move(call));
    });

    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend->allow_any_thread();
    g_backend = backend.get();
    auto built = std::move(builder).build(std::move(backend), app::build_generated_context({}));
    if (!built) __builtin_trap();
    // The loop runs for the whole process on a thread of its own; the application is never released.
    auto* app = new shell::App(std::move(*built));
    std::promise<void> ready;
    auto started = ready.get_future();
    std::thread([app, &ready] {
        g_backend->post_main([&ready] {
            // No panel is ever answered by a user here.
            g_backend->panels().dismiss_open_panels();
            ready.set_value();
        });
        app->run();
    }).detach();
    started.wait();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_app();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line = input.find('\n');
    std::string command(input.substr(0, line));
    std::string args(line == std::string_view::npos ? std::string_view() : input.substr(line + 1));
    std::promise<void> answered;
    auto done = answered.get_future();
    g_backend->invoke_from("main", std::move(command), std::move(args),
                           [&answered](shell::Answer) { answered.set_value(); });
    done.wait();
    return 0;
}
