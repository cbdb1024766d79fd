// The print commands. Printing is switched off in this build: capabilities say so, the two
// panel steps refuse, and cancel answers what can be known about an id.
#pragma once

#include <string>

#include "core/src/native_print/print_broker.h"
#include "core/src/native_print/print_session.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace quillora::core::print {

shell::CommandResult print_capabilities(const shell::Window& window);
// `post` hands the named session's clean-up job to the main thread.
shell::CommandResult cancel_print_command(const shell::Window& window, NativePrintBroker& broker,
                                          const std::string& operation_id, const MainThreadPost& post);

platform::Task<void> select_print_settings_task(shell::Invoke call);
platform::Task<void> commit_print_task(shell::Invoke call);

}  // namespace quillora::core::print
