// The twelve export and share app commands, each a task body that reads its own arguments and
// answers through the call's resolver.
#pragma once

#include "platform/runtime.h"
#include "shell/invoke.h"

namespace quillora::core::native_export {

platform::Task<void> native_export_capabilities(shell::Invoke call);
platform::Task<void> native_export_begin(shell::Invoke call);
platform::Task<void> native_export_prepare(shell::Invoke call);
platform::Task<void> native_export_status(shell::Invoke call);
platform::Task<void> native_export_present(shell::Invoke call);
platform::Task<void> native_export_cancel(shell::Invoke call);

platform::Task<void> native_share_capabilities(shell::Invoke call);
platform::Task<void> native_share_begin(shell::Invoke call);
platform::Task<void> native_share_prepare(shell::Invoke call);
platform::Task<void> native_share_status(shell::Invoke call);
platform::Task<void> native_share_present(shell::Invoke call);
platform::Task<void> native_share_cancel(shell::Invoke call);

}  // namespace quillora::core::native_export
