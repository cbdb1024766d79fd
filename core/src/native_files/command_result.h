// How the file commands answer a refusal: its fixed text as one JSON string.
#pragma once

#include <expected>
#include <string>

#include "core/src/native_files/file_broker.h"
#include "shell/command.h"

namespace quillora::core::files {

inline shell::CommandResult refusal(Failure text) {
    return std::unexpected(Json(std::string(text)));
}

}  // namespace quillora::core::files
