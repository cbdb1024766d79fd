#pragma once

#include <string_view>

#include "shell/acl.h"

namespace quillora::app {

// The permission manifests and the grants resolved from them for the capability "main": every
// grant for the window "main" only, local pages only.
shell::Grants build_grants(std::string_view api_host);

}  // namespace quillora::app
