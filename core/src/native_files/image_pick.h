// Picking 1 to 20 homework images in the system open panel, and reading each one once by ticket.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/native_files/file_broker.h"
#include "platform/runtime.h"
#include "shell/app.h"
#include "shell/command.h"

namespace quillora::core::files {

// Answers `ImageSelection` (metadata only; the bytes stay in the operation) or an error text.
platform::Task<shell::CommandResult> pick_images(shell::AppHandle app, std::shared_ptr<shell::Window> window,
                                                 std::shared_ptr<NativeFileBroker> broker,
                                                 std::string operation_id, std::string generation);

// On the locked broker: removes the ticket's image and gives its bytes; the last one ends the
// operation.
std::expected<std::vector<std::uint8_t>, Failure> take_selected_image(NativeFileBroker& broker,
                                                                      std::string_view operation_id,
                                                                      std::string_view generation,
                                                                      std::string_view ticket);

}  // namespace quillora::core::files
