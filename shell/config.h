// The generated configuration the shell needs before it can build the application: identity,
// windows, security settings, packaging and plugin settings, grants and the embedded assets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"
#include "shell/json.h"

namespace quillora::shell {

// One window's settings, with defaults that already describe a usable window: 800 by 600, shown,
// focused and resizable. The GTK backend keys its windows by label, so labels must differ: a
// second window left at "main" is refused while the first is registered.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    // A value holding "://" is loaded as it stands. Anything else is a path under the app's origin
    // with one leading slash dropped, so "/a.html" and "a.html" open the same page.
    std::string url = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // When false, the GTK backend still builds the window and starts loading its page; focus is
    // then not looked at.
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop = true;
    bool link_previews = true;
    bool autofill = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    std::optional<bool> devtools;      // unset: the shell's default for the build type
    std::optional<std::string> theme;  // unset: follow the system
};

struct SecurityConfig {
    // Empty means no policy: the GTK backend then sends byte answers without a
    // Content-Security-Policy header.
    std::string csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool disable_csp_modification = false;
    bool asset_protocol = false;
    std::vector<std::string> asset_protocol_scope;
    std::vector<std::string> capabilities;
    std::string ipc_pattern = "direct";
};

struct BuildConfig {
    std::string dev_url;
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::string minimum_macos;
    std::string minimum_ios;
    std::string rpm_release;
    std::uint32_t rpm_epoch = 0;
    struct Dmg {
        int window_width = 0, window_height = 0;
        int app_x = 0, app_y = 0;
        int applications_x = 0, applications_y = 0;
    } dmg;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    // On Linux this is the program name and class, the application's name on the session bus and
    // the name of its data and cache directories, so changing it parts an installed app from its
    // stored data.
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
    Json plugins = Json::object();
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The GTK backend holds on to this record and reads the assets from it at each request, so it must
// last as long as pages can load.
struct GeneratedContext {
    AppConfig config;
    AssetTable assets;
    Icon default_icon;
    PackageInfo package;
    std::string ipc_pattern = "direct";
    Grants grants;
};

}  // namespace quillora::shell
