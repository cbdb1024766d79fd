// Writing a document to the chosen target without ever overwriting a file: a temporary sibling,
// created exclusively, written, fully synced, given its final name by an exclusive rename, read
// back and compared. A large document is written while it is still decoded, into a file with no
// name in the folder, and linked under its name (never replacing one) once every check has passed.
#pragma once

#include <string>
#include <string_view>

#include "core/src/native_files/file_broker.h"
#include "shell/command.h"

namespace quillora::core::files {

// Blocking: holds the broker lock from the ticket check to the answer. Run it on the blocking pool.
shell::CommandResult commit_save(std::string_view window_label, NativeFileBroker& broker,
                                 std::string_view operation_id, std::string_view generation,
                                 std::string_view ticket, std::string_view content_base64);

}  // namespace quillora::core::files
