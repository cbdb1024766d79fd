// The local-network app commands: capabilities and cancel (inline on the main thread), begin,
// discover, manual target and probe (tasks on the async runtime).
#pragma once

#include <string>

#include "core/src/native_lan/lan_broker.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/invoke.h"
#include "shell/window.h"

namespace quillora::core::lan {

inline constexpr std::chrono::seconds kDiscoveryStep{8};
inline constexpr std::chrono::milliseconds kWatchInterval{50};

// The record of what this platform offers.
Json lan_capabilities();

shell::CommandResult native_lan_capabilities(const shell::Window& window);
shell::CommandResult native_lan_cancel(const shell::Window& window, NativeLanBroker& broker,
                                       const std::string& operation_id, const std::string& generation);

platform::Task<void> native_lan_begin(shell::Invoke call);
platform::Task<void> native_lan_discover(shell::Invoke call);
platform::Task<void> native_lan_manual_target(shell::Invoke call);
platform::Task<void> native_lan_probe(shell::Invoke call);

// Label "main", visible, focused and not minimised, asked of the shell on the main thread in that
// order; a question that gets no answer counts as the unfavourable one.
platform::Task<std::expected<void, LanError>> require_foreground_window(const shell::InvokeMessage& message);

}  // namespace quillora::core::lan
