#pragma once

#include "shell/app.h"

namespace quillora::plugins {

// The "quillora-push" plugin.
shell::Plugin push_plugin();

}  // namespace quillora::plugins
