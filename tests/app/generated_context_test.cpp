/*
 * Pins the start-up configuration and the command grants that build_generated_context returns,
 * comparing them with literals so that a changed setting has to be changed here too. The policy
 * text is checked first on its own for given origins; the built configuration is then compared
 * with the same function's result for the real constants. The grants test walks the allowed map
 * once, checking the entries and counting command names per plugin, and afterwards follows scope
 * numbers from the entries to the URLs they permit.
 */
#include "app/generated_context.h"

#include <gtest/gtest.h>

#include <set>

namespace quillora::app {
namespace {

TEST(GeneratedContext, PolicyIsTheFixedTextForTheDefaultOrigin) {
    const std::string csp = content_security_policy("https://api.quillora.school", "http://ipc.localhost");
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: https://api.quillora.school; "
              "media-src 'self' blob: https://api.quillora.school; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost https://api.quillora.school; "
              "object-src 'none'; base-uri 'self'; form-action 'self'");
    EXPECT_EQ(csp.size(), 332u);
}

TEST(GeneratedContext, IdentityWindowAndSecurity) {
    shell::AssetTable assets;
    // A made-up digest is enough: it only has to come out unchanged in ctx.assets, which shows
    // that the table passed in is carried into the context.
    assets.script_digests = {"sha256-x"};
    const auto ctx = build_generated_context(std::move(assets));
    const auto& cfg = ctx.config;
    EXPECT_EQ(cfg.product_name, "Quillora School");
    EXPECT_EQ(cfg.version, "2.1.1");
    EXPECT_EQ(cfg.identifier, "com.ombrel.quillora.school");
    ASSERT_EQ(cfg.windows.size(), 1u);
    const auto& w = cfg.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quillora School");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1080);
    EXPECT_EQ(w.height, 700);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 500);
    EXPECT_FALSE(w.max_width || w.max_height);
    EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable && w.visible &&
                w.focus && w.decorations);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.incognito || w.always_on_top ||
                 w.accept_first_mouse || w.javascript_disabled || w.use_https_scheme);
    EXPECT_FALSE(w.theme.has_value());
    EXPECT_FALSE(w.devtools.has_value());
    EXPECT_EQ(cfg.security.csp, content_security_policy(kApiOrigin, kIpcEndpoint));
    EXPECT_FALSE(cfg.security.freeze_prototype);
    EXPECT_FALSE(cfg.security.asset_protocol);
    EXPECT_EQ(cfg.security.capabilities, std::vector<std::string>{"main"});
    EXPECT_TRUE(cfg.plugins.is_object() && cfg.plugins.empty());
    EXPECT_EQ(ctx.package.name, "Quillora School");
    EXPECT_EQ(ctx.package.package_name, "quillora-school");
    EXPECT_EQ(ctx.package.version.major, 2u);
    EXPECT_EQ(ctx.package.version.minor, 1u);
    EXPECT_EQ(ctx.package.version.patch, 1u);
    // 4096 bytes are 1024 pixels of four RGBA bytes each.
    EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
    EXPECT_EQ(ctx.assets.script_digests, std::vector<std::string>{"sha256-x"});
    EXPECT_EQ(cfg.bundle.minimum_macos, "10.13");
}

TEST(Grants, SeventeenManifestsAndOneHundredElevenGrantsForMainOnly) {
    const auto ctx = build_generated_context({});
    const auto& g = ctx.grants;
    EXPECT_EQ(g.manifests.size(), 17u);
    EXPECT_EQ(g.allowed.size(), 111u);
    EXPECT_TRUE(g.denied.empty());
    EXPECT_TRUE(g.global_scopes.empty());
    std::map<std::string, int> per_plugin;
    for (const auto& [name, entries] : g.allowed) {
        const auto bar = name.find('|');
        // "plugin:" is seven characters long, so the plugin's name runs from index 7 up to the
        // bar. For "plugin:window|title" the bar is at 13 and six characters, "window", are taken.
        per_plugin[name.substr(7, bar - 7)]++;
        for (const auto& e : entries) {
            ASSERT_EQ(e.windows.size(), 1u);
            EXPECT_EQ(e.windows[0].text(), "main");
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.context.kind, shell::ExecutionContext::Kind::Local);
        }
        // Commands of these two plugins carry two entries under one name, the others a single one.
        // The counts below are of names, so the doubling does not show in them.
        const bool doubled = name.starts_with("plugin:window|") || name.starts_with("plugin:webview|");
        EXPECT_EQ(entries.size(), doubled ? 2u : 1u) << name;
    }
    const std::map<std::string, int> expected = {
        {"system-http", 4}, {"quillora-push", 5}, {"vault", 4},   {"opener", 1}, {"http", 5},
        {"app", 8},         {"event", 4},         {"image", 5},   {"menu", 22},  {"path", 8},
        {"resources", 1},   {"webview", 4},       {"window", 28}, {"tray", 12},
    };
    // Map equality works both ways: a plugin missing here fails just as a wrong count does. The
    // fourteen counts add up to the 111 names checked above, so a new grant changes both numbers.
    EXPECT_EQ(per_plugin, expected);
    EXPECT_FALSE(g.allowed.contains("plugin:quillora-fold|x"));
    EXPECT_FALSE(g.allowed.contains("plugin:window|set_title"));

    ASSERT_EQ(g.command_scopes.size(), 6u);
    for (std::uint64_t s = 1; s <= 5; ++s)
        EXPECT_EQ(g.command_scopes.at(s).allow[0]["url"], "https://" + std::string(kApiHost) + "/api/*");
    EXPECT_EQ(g.command_scopes.at(6).allow[0]["url"], "https://" + std::string(kApiHost) + "/**");
    EXPECT_EQ(g.allowed.at("plugin:opener|open_url")[0].scope, 6u);
    std::set<std::uint64_t> http_scopes;
    for (const auto& [name, entries] : g.allowed)
        if (name.starts_with("plugin:http|")) http_scopes.insert(*entries[0].scope);
    // Each of the five http names has one entry, so five distinct numbers mean that no two of them
    // share a scope. The scope is dereferenced above, so each of these entries must have one.
    EXPECT_EQ(http_scopes, (std::set<std::uint64_t>{1, 2, 3, 4, 5}));

    const auto& vault = g.manifests.at("vault");
    ASSERT_TRUE(vault.default_set);
    EXPECT_EQ(vault.default_set->size(), 4u);
    EXPECT_EQ(vault.permissions.size(), 8u);
    // Having no default set is a state of its own, tested through the optional and not as an empty
    // list.
    EXPECT_FALSE(g.manifests.at("system-http").default_set);
}

}  // namespace
}  // namespace quillora::app
