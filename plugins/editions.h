// The editions of the program by application identifier, with the role each service session plugin
// derives from it: the system-http plugin sends its role with every request, the vault keys its
// keychain item by its own role. An identifier not in the table has neither.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quillora::plugins {

struct Edition {
    std::string_view identifier;
    std::string_view system_http_role;
    std::string_view vault_role;
};

inline constexpr std::array<Edition, 4> kEditions = {{
    {"com.ombrel.quillora.teacher", "teacher", "teacher"},
    {"com.ombrel.quillora.student", "student", "student"},
    {"com.ombrel.quillora.parent", "parent", "parent"},
    {"com.ombrel.quillora.school", "school", "admin"},
}};

// Byte-for-byte match of the whole identifier.
constexpr std::optional<Edition> edition_for(std::string_view identifier) {
    for (const auto& edition : kEditions)
        if (edition.identifier == identifier) return edition;
    return std::nullopt;
}

}  // namespace quillora::plugins
