// Operation ids, tickets and generations as UUID texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::core::ops {

using Uuid = std::array<std::uint8_t, 16>;

// Parses the four textual forms, told apart by length: 32 hexadecimal digits; 36 characters
// hyphenated 8-4-4-4-12; the hyphenated form in braces (38); "urn:uuid:" and the hyphenated form
// (45). Digits in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

// The version field (high nibble of byte 6).
inline int uuid_version(const Uuid& u) {
    return u[6] >> 4;
}

// 36 lower-case hyphenated characters.
std::string format_uuid(const Uuid& u);

// Any textual form whose version is 4; the variant is not examined.
bool is_uuid_v4(std::string_view text);
// is_uuid_v4 and written exactly as format_uuid would write it.
bool is_canonical_uuid_v4(std::string_view text);

// A random version-4 UUID (libuuid), lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace quillora::core::ops
