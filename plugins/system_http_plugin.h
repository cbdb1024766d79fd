#pragma once

#include <memory>

#include "platform/clock.h"
#include "shell/app.h"

namespace quillora::plugins {

// Defines the read-only window flag that tells the front end the native HTTP transport is present.
inline constexpr std::string_view kSystemHttpInitScript =
    "Object.defineProperty(window, '__QUILLORA_SYSTEM_HTTP__', { value: true });";

// The "system-http" plugin: prepare, fetch, stream and cancel, over the native transport.
shell::Plugin system_http_plugin();
// The same with another clock for its ages and deadlines (tests).
shell::Plugin system_http_plugin(std::shared_ptr<platform::Clock> clock);

}  // namespace quillora::plugins
