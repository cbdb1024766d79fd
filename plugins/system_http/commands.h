// The four commands of the "system-http" plugin. Each runs as a task on the shell's runtime and
// answers through the invocation's resolver: the record, null, or a bare code text.
#pragma once

#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "plugins/system_http/codes.h"
#include "shell/invoke.h"

namespace quillora::plugins::system_http {

inline constexpr std::uint64_t kFetchTimeoutMaxMs = 15000;
inline constexpr std::uint64_t kStreamTimeoutMaxMs = 90000;

// The caller's role from its window (it must be "main") and the application identifier.
std::expected<std::string_view, Code> resolve_caller_role(const shell::InvokeMessage& message);

// Spawns the named command; false for any other name. `clock` measures every age and deadline.
bool system_http_dispatch(shell::Invoke call, const std::shared_ptr<platform::Clock>& clock);

}  // namespace quillora::plugins::system_http
