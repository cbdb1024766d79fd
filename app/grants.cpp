/*
 * Builds the permission data for the window "main": manifests say which permissions exist, allowed
 * says which commands are granted, and command_scopes holds the URLs that scoped grants refer to
 * by number. One table of shell components feeds both the manifests and the grants, so the two
 * stay in step for those components. The program's own plugins are listed separately for each
 * purpose, so a new command there has to be added in both places. Scope numbers link the table to
 * the URL entries written at the end of build_grants.
 */
#include "app/grants.h"

#include <string>
#include <vector>

#include "shell/fatal.h"

namespace quillora::app {
namespace {

using shell::Grants;
using shell::Manifest;
using shell::Permission;
using shell::ResolvedGrant;

// One component's row, used by build_grants for its manifest and again for its grants. Without
// first_scope, the row's grants carry no scope number.
struct ComponentGrants {
    std::string_view plugin;
    std::vector<std::string_view> commands;
    int copies = 1;  // the webview and window grants arrive twice, with equal contents
    std::optional<std::uint64_t> first_scope;  // commands take consecutive scope numbers from here
};

// Built on the first call and kept for the whole run, so callers can hold the reference. The
// numbers that end a row are copies and then first_scope: http has 1 and 1, so its five commands
// take scopes 1 to 5, and opener follows with 6. A sixth http command would also take 6, so
// opener's number and the scope entries in build_grants would have to move with it.
const std::vector<ComponentGrants>& shell_component_grants() {
    static const std::vector<ComponentGrants> table = {
        {"app",
         {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
          "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "create_default",
          "get",
          "items",
          "text",
          "is_checked",
          "is_enabled",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "set_text",
          "set_enabled",
          "set_checked",
          "set_icon",
          "set_accelerator",
          "popup",
          "set_as_app_menu",
          "set_as_window_menu",
          "set_as_help_menu",
          "set_as_windows_menu"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}, 2},
        {"window",
         {"available_monitors",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "scale_factor",
          "theme",
          "title",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximized",
          "is_minimized",
          "is_visible",
          "is_decorated",
          "is_resizable",
          "is_closable",
          "is_maximizable",
          "is_minimizable",
          "is_always_on_top",
          "activity_name",
          "scene_identifier",
          "toggle_maximize"},
         2},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_title",
          "set_tooltip", "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click",
          "set_menu_on_left_click"}},
        {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}, 1, 1},
        {"opener", {"open_url"}, 1, 6},
    };
    return table;
}

// Permission names use dashes where command names use underscores: "fetch_read_body" becomes
// "fetch-read-body".
std::string kebab(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// A manifest whose default set allows the given commands, one "allow-"/"deny-" pair each.
Manifest manifest_of(const std::vector<std::string_view>& commands, bool with_default) {
    Manifest m;
    std::vector<std::string> defaults;
    for (auto c : commands) {
        // Only the permission's name is changed; the command inside keeps its underscores.
        // "read_file" gives "allow-read-file", which lists read_file as allowed, and the next line
        // gives "deny-read-file", which lists it as denied.
        m.permissions["allow-" + kebab(c)] = Permission{{std::string(c)}, {}, std::nullopt, std::nullopt};
        m.permissions["deny-" + kebab(c)] = Permission{{}, {std::string(c)}, std::nullopt, std::nullopt};
        defaults.push_back("allow-" + kebab(c));
    }
    // Without this, the permissions exist by name but the manifest is given no default set.
    if (with_default) m.default_set = std::move(defaults);
    return m;
}

// Each grant has its own compiled pattern and is limited to local content. A null scope leaves the
// grant without a scope number.
ResolvedGrant main_window_grant(std::optional<std::uint64_t> scope) {
    auto pattern = shell::LabelPattern::compile("main");
    if (!pattern) shell::fatal("failed to compile the window pattern \"main\"");
    ResolvedGrant g;
    g.windows.push_back(*pattern);
    g.context.kind = shell::ExecutionContext::Kind::Local;
    g.scope = scope;
    return g;
}

}  // namespace

shell::Grants build_grants(std::string_view api_host) {
    Grants grants;

    // The shell's own manifests: its core set, its built-in components and its add-on components.
    Manifest core;
    // Names the default sets of nine components. http and opener are not among them, though they
    // get manifests with defaults from the same table below.
    core.default_set = std::vector<std::string>{"app:default",  "event:default",   "image:default",
                                                "menu:default", "path:default",    "resources:default",
                                                "tray:default", "webview:default", "window:default"};
    grants.manifests["core"] = core;
    for (const auto& c : shell_component_grants()) {
        grants.manifests[std::string(c.plugin)] = manifest_of(c.commands, true);
    }
    // dialog and fs get manifests only: nothing below adds their commands to allowed.
    grants.manifests["dialog"] = manifest_of({"message", "confirm", "ask", "open", "save"}, false);
    grants.manifests["fs"] =
        manifest_of({"read_file", "write_file", "read_dir", "remove", "rename", "exists"}, false);

    // The program's own plugins.
    grants.manifests["system-http"] = manifest_of({"cancel", "fetch", "prepare", "stream"}, false);
    grants.manifests["quillora-push"] =
        manifest_of({"get_token", "set_enabled", "status", "subscribe", "unsubscribe"}, false);
    Manifest vault = manifest_of({"vault_delete", "vault_get", "vault_put", "vault_status"}, false);
    // Replaces the default set that manifest_of left out, in an order of its own. The names must
    // match the keys made by kebab, such as "allow-vault-get" for vault_get.
    vault.default_set = std::vector<std::string>{"allow-vault-status", "allow-vault-get", "allow-vault-put",
                                                 "allow-vault-delete"};
    grants.manifests["vault"] = vault;

    // The resolved grants of the capability "main".
    auto grant = [&](std::string_view plugin, std::string_view command, int copies,
                     std::optional<std::uint64_t> scope) {
        // Keys look like "plugin:vault|vault_get". The lookup creates the list on first use, and
        // later grants for the same command are appended to it.
        auto& entries = grants.allowed["plugin:" + std::string(plugin) + "|" + std::string(command)];
        for (int i = 0; i < copies; ++i) entries.push_back(main_window_grant(scope));
    };
    for (auto c : {"cancel", "fetch", "prepare", "stream"}) grant("system-http", c, 1, std::nullopt);
    for (auto c : {"get_token", "set_enabled", "status", "subscribe", "unsubscribe"})
        grant("quillora-push", c, 1, std::nullopt);
    for (auto c : {"vault_delete", "vault_get", "vault_put", "vault_status"})
        grant("vault", c, 1, std::nullopt);
    for (const auto& c : shell_component_grants()) {
        // Counts on a copy, because the table is shared and constant.
        std::optional<std::uint64_t> scope = c.first_scope;
        for (auto command : c.commands) {
            grant(c.plugin, command, c.copies, scope);
            // Moves on once per command, not once per copy, so all copies of a grant share one
            // number.
            if (scope) ++*scope;
        }
    }

    const std::string host(api_host);
    for (std::uint64_t s = 1; s <= 5; ++s) {
        // Scopes 1 to 5 belong to the five http commands in table order, from fetch to
        // fetch_cancel_body, and each gets the same API path pattern.
        grants.command_scopes[s].allow.push_back(Json{{"url", "https://" + host + "/api/*"}});
    }
    // Scope 6 is opener's open_url, which may use any path on the host, not just those under
    // /api/.
    grants.command_scopes[6].allow.push_back(Json{{"url", "https://" + host + "/**"}});
    return grants;
}

}  // namespace quillora::app
