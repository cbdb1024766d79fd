// The UUID forms the operations take from the page: the four textual forms, the version-4 checks
// and the strict form of the mobile bridge, each against the canonical rendering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/src/native_lan/android_scope_wire.h"
#include "core/src/ops/uuid.h"

namespace ops = quillora::core::ops;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto uuid = ops::parse_uuid(text);
    if (uuid) {
        const auto canonical = ops::format_uuid(*uuid);
        if (canonical.size() != 36 || ops::parse_uuid(canonical) != uuid) __builtin_trap();
    }
    const bool v4 = ops::is_uuid_v4(text);
    if (v4 && (!uuid || ops::uuid_version(*uuid) != 4)) __builtin_trap();
    if (ops::is_canonical_uuid_v4(text) && (!v4 || ops::format_uuid(*uuid) != text)) __builtin_trap();
    if (auto strict = quillora::core::lan::parse_strict_uuid_v4(text)) {
        if (ops::format_uuid(*strict) != text) __builtin_trap();
    }
    return 0;
}
