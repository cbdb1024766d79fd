// The seven file commands. The four inline bodies run on the main thread inside the dispatcher
// call; the three task bodies own their invocation and answer it when they end.
#pragma once

#include <string>

#include "core/src/native_files/file_broker.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace quillora::core::files {

shell::CommandResult file_capabilities(const shell::Window& window);
shell::CommandResult begin_file_operation_command(const shell::Window& window, NativeFileBroker& broker,
                                                  const std::string& operation_id);
shell::CommandResult cancel_file_operation_command(const shell::Window& window, NativeFileBroker& broker,
                                                   const std::string& operation_id,
                                                   const std::string& generation);
// Answers the image's bytes, once per ticket; the last read ends the operation.
shell::CommandResult read_selected_image_command(const shell::Window& window, NativeFileBroker& broker,
                                                 const std::string& operation_id,
                                                 const std::string& generation, const std::string& ticket);

platform::Task<void> select_save_target_task(shell::Invoke call);
platform::Task<void> commit_save_task(shell::Invoke call);
platform::Task<void> pick_images_task(shell::Invoke call);

}  // namespace quillora::core::files
