#pragma once

#include "shell/assets.h"

namespace quillora::app {

// The embedded front end: fixed data of the program, generated at build time.
shell::AssetTable make_embedded_asset_table();

}  // namespace quillora::app
