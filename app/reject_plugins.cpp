/*
 * Provides three plugins whose only behaviour is to refuse calls. Each has its own handler because
 * the text differs, and all handlers share reject_with.
 */
#include "app/reject_plugins.h"

#include "plugins/reject_plugin_call.h"

namespace quillora::app {
namespace {

// The command name and the arguments are never looked at: every call gets the same refusal.
bool reject_with(shell::Invoke& call, std::string_view text) {
    plugins::reject_plugin_call(call.resolver, text);
    // True tells the shell that the call was dealt with, as the refusal is its answer.
    return true;
}

// Matches the plugin setup signature; the empty result means success, so these plugins do not stop
// the start-up.
std::expected<void, std::string> nothing_to_set_up(const shell::AppHandle&, const Json*) {
    return {};
}

}  // namespace

bool reject_fold_call(shell::Invoke call) {
    return reject_with(call, kFoldRefusal);
}
bool reject_lan_internal_call(shell::Invoke call) {
    return reject_with(call, kLanInternalRefusal);
}
bool reject_export_internal_call(shell::Invoke call) {
    return reject_with(call, kExportInternalRefusal);
}

shell::Plugin fold_plugin() {
    return {"quillora-fold", std::nullopt, reject_fold_call, nothing_to_set_up};
}
shell::Plugin lan_internal_plugin() {
    return {"quillora-lan-internal", std::nullopt, reject_lan_internal_call, nothing_to_set_up};
}
shell::Plugin export_internal_plugin() {
    return {"quillora-file-export-internal", std::nullopt, reject_export_internal_call, nothing_to_set_up};
}

}  // namespace quillora::app
