#pragma once

#include "shell/app.h"

namespace quillora::vault {

// The "vault" plugin: the session record in the system keyring.
shell::Plugin vault_plugin();

}  // namespace quillora::vault
