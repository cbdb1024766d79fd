#pragma once

#include <string_view>

#include "shell/resolver.h"

namespace quillora::plugins {

// Answers a call as failed with a fixed text; the page receives the text as a string.
inline void reject_plugin_call(shell::Resolver& resolver, std::string_view message) {
    resolver.reject(Json(std::string(message)));
}

}  // namespace quillora::plugins
