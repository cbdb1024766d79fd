#include "plugins/system_http_plugin.h"

namespace quillora::plugins {

shell::Plugin system_http_plugin() {
    return shell::Plugin{"system-http", std::string(kSystemHttpInitScript),
                         [](shell::Invoke) { return false; }, {}};
}

}  // namespace quillora::plugins
