#pragma once

#include <array>
#include <string_view>

#include "platform/runtime.h"
#include "shell/invoke.h"

namespace quillora::app {

// How one app command runs: inline on the main thread inside the dispatcher call, or as a task on
// the async runtime that owns the whole invocation.
struct CommandRow {
    std::string_view name;
    bool inline_arm;
    // Inline: reads the window, the state and the texts, runs the body and answers. Always answers.
    void (*run_inline)(shell::Invoke& call);
    // Task: the body reads its own arguments and answers when it ends.
    platform::Task<void> (*run_task)(shell::Invoke call);
};

// The 29 app commands in their fixed order. A row whose body is not wired answers like an unknown name.
const std::array<CommandRow, 29>& command_table();

// The application's own command handler: true for each of the 29 names, whatever the outcome;
// false for every other name, after releasing the invocation unanswered.
bool dispatch_command(shell::Invoke call);

}  // namespace quillora::app
