/*
 * Supplies a value-initialized asset table, which run_app passes to the context builder.
 */
#include "app/embedded_assets.h"

namespace quillora::app {

shell::AssetTable make_embedded_asset_table() { return {}; }

}  // namespace quillora::app
