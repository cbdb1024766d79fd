// The shell's own page start-up script: the page's side of the command bridge.
#pragma once

#include <string>
#include <string_view>

namespace quillora::shell::gtk {

// The script message handler that carries every call, answered with a reply.
inline constexpr const char* kIpcHandler = "quilloraIpc";
// The path under the app's origin from which a call's raw-bytes answer is fetched, once.
inline constexpr std::string_view kBytesPath = "/__quillora_ipc/bytes/";

// Defines window.__QUILLORA__ = { invoke(name, args) -> Promise, Channel } with the key inside.
std::string bridge_script(std::string_view invoke_key);

}  // namespace quillora::shell::gtk
