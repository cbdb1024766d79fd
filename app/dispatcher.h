#pragma once

#include <array>
#include <string_view>

#include "platform/runtime.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace quillora::app {

// How one app command runs: inline on the main thread inside the dispatcher call, or as a task on
// the async runtime that owns the whole invocation.
enum class CommandKind { Inline, Task };

// One app command. An inline row has `run_inline` and no `run_task`; a task row the other way round.
struct CommandRow {
    std::string_view name;
    CommandKind kind;
    // Inline: reads the window, the state and the texts, runs the body and answers. Always answers.
    void (*run_inline)(shell::Invoke& call);
    // Task: the body reads its own arguments and answers when it ends.
    platform::Task<void> (*run_task)(shell::Invoke call);
};

// The 29 app commands in their fixed order; every row is wired.
const std::array<CommandRow, 29>& command_table();

// The application's own command handler: true for each of the 29 names, whatever the outcome (an
// inline row has answered on return, a task row answers when its task ends); false for every other
// name, leaving the invocation unanswered for the shell.
bool dispatch_command(shell::Invoke call);

// Registers the four brokers the app commands work on (files, print, LAN, export and share), as
// shared state, once per application.
void manage_brokers(shell::Builder& builder);

}  // namespace quillora::app
