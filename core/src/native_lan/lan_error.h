// The error record of every local-network step and command: a fixed code and its Chinese text.
#pragma once

#include <string>
#include <string_view>

#include "shell/json.h"

namespace quillora::core::lan {

struct LanError {
    std::string code;
    std::string message;
    bool operator==(const LanError&) const = default;
};

// The message is looked up by the code's bytes; a code without a row of its own gets the generic text.
LanError lan_error(std::string_view code);
// {"code", "message"}, in that order: the command's rejection value.
Json write_lan_error(const LanError& error);

}  // namespace quillora::core::lan
