// Choosing where a PDF or CSV document will be saved, in the system save panel.
#pragma once

#include <string>

#include "core/src/native_files/file_broker.h"
#include "platform/runtime.h"
#include "shell/app.h"
#include "shell/command.h"

namespace quillora::core::files {

// Answers `Selection` ("selected" with a one-time ticket, or "cancelled") or an error text.
platform::Task<shell::CommandResult> select_save_target(shell::AppHandle app,
                                                        std::shared_ptr<shell::Window> window,
                                                        std::shared_ptr<NativeFileBroker> broker,
                                                        std::string operation_id, std::string generation,
                                                        std::string filename, SaveKind kind);

}  // namespace quillora::core::files
