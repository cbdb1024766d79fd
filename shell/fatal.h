#pragma once

#include <string_view>

namespace quillora::shell {

// A broken invariant or a failed start-up step: the message goes to standard error and the
// process aborts at once, with no unwinding and no clean-up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillora::shell
