#pragma once

#include <nlohmann/json.hpp>

namespace quillora {
// Records keep their members in the order in which they are written.
using Json = nlohmann::ordered_json;
}  // namespace quillora
