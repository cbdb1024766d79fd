#include "plugins/native_push_plugin.h"

namespace quillora::plugins {

shell::Plugin push_plugin() {
    return shell::Plugin{"quillora-push", std::nullopt, [](shell::Invoke) { return false; },
                         [](const shell::AppHandle&, const Json*) -> std::expected<void, std::string> { return {}; }};
}

}  // namespace quillora::plugins
