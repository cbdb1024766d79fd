/*
 * Assembles the application's fixed description: window, security policy, bundle data, package
 * version, icon, grants and assets. build_generated_context fills one object from constants and
 * calls the helpers here for the parts that are computed or checked. A development address or
 * version that fails its check ends the process instead of giving a partly filled context.
 */
#include "app/generated_context.h"

#include <charconv>

#include "app/grants.h"
#include "app/window_icon.h"
#include "shell/fatal.h"

namespace quillora::app {
namespace {

// Accepts exactly three dot-separated decimal numbers: "2.1.1" gives 2, 1 and 1. Empty text, a
// missing part, a sign, a number too large for 64 bits or a suffix such as "-beta" gives nullopt.
std::optional<shell::SemVer> parse_semver(std::string_view text) {
    shell::SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // Refuses leading zeros but allows a lone zero: "2.0.1" passes, while "2.01.1" stops at
        // the second part because its 0 is followed by 1.
        if (p == end || (*p == '0' && p + 1 != end && p[1] != '.')) return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return v;
}

bool is_http_url(std::string_view url) {
    return url.starts_with("http://") && url.size() > 7 && url.find(' ') == std::string_view::npos;
}

// The default window icon: the application's icon at 32 x 32.
shell::Icon default_icon() {
    // The width, the height and the argument must agree, since the pixel buffer holds 32 * 32 * 4
    // = 4096 bytes.
    return shell::Icon{32, 32, draw_window_icon(32)};
}

}  // namespace

std::string content_security_policy(std::string_view api_origin, std::string_view ipc_endpoint) {
    const std::string origin(api_origin);
    const std::string directives[] = {
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob: " + origin,
        "media-src 'self' blob: " + origin,
        "font-src 'self' data:",
        "connect-src 'self' ipc: " + std::string(ipc_endpoint) + " " + origin,
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'self'",
    };
    std::string csp;
    for (const auto& d : directives) {
        // The separator goes before each directive except the first, so the policy does not end in
        // one.
        if (!csp.empty()) csp += "; ";
        csp += d;
    }
    return csp;
}

shell::GeneratedContext build_generated_context(shell::AssetTable assets) {
    shell::GeneratedContext ctx;
    auto& cfg = ctx.config;
    cfg.product_name = std::string(kProductName);
    cfg.version = std::string(kVersion);
    cfg.identifier = std::string(kIdentifier);

    shell::WindowConfig main;
    // build_grants compiles its window pattern from the same label; renaming only one of them
    // would leave this window without its grants.
    main.label = "main";
    main.title = cfg.product_name;
    main.url = "index.html";
    main.width = 1080;
    main.height = 700;
    main.min_width = 800;
    main.min_height = 500;
    cfg.windows.push_back(main);

    cfg.security.csp = content_security_policy(kApiOrigin, kIpcEndpoint);
    cfg.security.capabilities = {"main"};
    cfg.security.ipc_pattern = "direct";

    cfg.build.dev_url = "http://localhost:5176/";
    cfg.build.frontend_dist = "../../../web/apps/school/dist";
    if (!is_http_url(cfg.build.dev_url)) shell::fatal("invalid development server address");

    cfg.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    cfg.bundle.minimum_macos = "10.13";
    cfg.bundle.minimum_ios = "15.0";
    cfg.bundle.rpm_release = "1";
    cfg.bundle.rpm_epoch = 0;
    cfg.bundle.dmg = {660, 400, 180, 170, 480, 170};
    cfg.plugins = Json::object();

    // The check below must come before *version is read.
    auto version = parse_semver(kVersion);
    if (!version) shell::fatal("invalid package version");
    ctx.package = shell::PackageInfo{std::string(kProductName), *version, "", "", "quillora-school"};
    ctx.default_icon = default_icon();
    ctx.ipc_pattern = "direct";
    ctx.grants = build_grants(kApiHost);
    ctx.assets = std::move(assets);
    return ctx;
}

}  // namespace quillora::app
