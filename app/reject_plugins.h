#pragma once

#include "shell/app.h"

namespace quillora::app {

inline constexpr std::string_view kFoldRefusal = "The fold layout bridge has no commands";
inline constexpr std::string_view kLanInternalRefusal =
    "Internal LAN methods are unavailable to WebView commands";
inline constexpr std::string_view kExportInternalRefusal =
    "Internal export methods are unavailable to WebView commands";

bool reject_fold_call(shell::Invoke call);
bool reject_lan_internal_call(shell::Invoke call);
bool reject_export_internal_call(shell::Invoke call);

// The three plugins that carry no commands, in the order they are added.
shell::Plugin fold_plugin();
shell::Plugin lan_internal_plugin();
shell::Plugin export_internal_plugin();

}  // namespace quillora::app
