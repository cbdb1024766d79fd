#pragma once

#include <functional>
#include <memory>

#include "shell/app.h"
#include "shell/backend.h"

namespace quillora::app {

struct RunOptions {
    // The window backend: GTK for the product, headless for tests and the bridge driver.
    std::function<std::unique_ptr<shell::Backend>()> make_backend;
    // Builds the generated context on the start-up thread; tests replace it to exercise failures.
    std::function<shell::GeneratedContext(shell::AssetTable)> build_context;
    // Called once the application is built, before the loop runs.
    std::function<void(const shell::AppHandle&)> on_built;
};

// Wires the shell and the program's pieces in their fixed order, runs the event loop and answers
// its exit code. The product entry leaves the process with that code.
int run_app(RunOptions options);

// The name of the start-up thread (it creates the generated configuration).
inline constexpr const char* kStartupThreadName = "gen-context";
inline constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

}  // namespace quillora::app
