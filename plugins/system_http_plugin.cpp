/*
 * Assembles the shell's record for the system HTTP plugin, whose handler passes each call to
 * system_http_dispatch together with one shared clock.
 */
#include "plugins/system_http_plugin.h"

#include "plugins/system_http/commands.h"

namespace quillora::plugins {

shell::Plugin system_http_plugin() {
    return system_http_plugin(platform::steady_clock());
}

shell::Plugin system_http_plugin(std::shared_ptr<platform::Clock> clock) {
    // The handler holds a share of the clock; the empty last member means no setup hook.
    return shell::Plugin{"system-http",
                         std::string(kSystemHttpInitScript),
                         [clock = std::move(clock)](shell::Invoke call) {
                             return system_http::system_http_dispatch(std::move(call), clock);
                         },
                         {}};
}

}  // namespace quillora::plugins
