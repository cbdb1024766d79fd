#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillora {
// Records keep their members in the order in which they are written.
using Json = nlohmann::ordered_json;

// The same text as `value.dump()` (compact, UTF-8 checked strictly, throws as dump does), built in a
// buffer the calling thread keeps: dump() grows its string append by append, several reallocations
// for an answer of a few hundred bytes, where this makes one allocation of the exact size.
std::string compact_json(const Json& value);
}  // namespace quillora
