#pragma once

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "shell/json.h"
#include "shell/resolver.h"

namespace quillora::shell {

// A command body's answer: a JSON value or raw bytes on success, an error value on failure.
using Reply = std::variant<Json, std::vector<std::uint8_t>>;
using CommandResult = std::expected<Reply, Json>;

inline void answer(Resolver& resolver, CommandResult result) {
    if (!result) {
        resolver.reject(result.error());
    } else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) {
        resolver.resolve_bytes(std::move(*bytes));
    } else {
        resolver.resolve(std::get<Json>(*result));
    }
}

}  // namespace quillora::shell
