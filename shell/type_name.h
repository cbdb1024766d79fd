#pragma once

#include <string_view>

namespace quillora::shell {

// The readable name of a type, for the shell's fatal messages.
template <class T>
constexpr std::string_view type_name() {
    std::string_view p = __PRETTY_FUNCTION__;
    const auto start = p.find("T = ") + 4;
    const auto end = p.find_first_of(";]", start);
    return p.substr(start, end - start);
}

}  // namespace quillora::shell
