/*
 * Checks label globbing and the permission decision for plugin calls as plain functions, with no
 * shell running. A grant pairs window and webview patterns with an optional scope number. The
 * check looks a command up by its full "plugin:p|c" name in the allowed and denied tables,
 * compares the caller with the patterns and, on success, returns the scopes that apply.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

namespace quillora::shell {
namespace {

// Pass non-empty patterns only: compile gives no value for "", and its result is dereferenced
// directly here.
ResolvedGrant grant(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                    std::optional<std::uint64_t> scope = std::nullopt) {
    ResolvedGrant g;
    for (auto& w : windows) g.windows.push_back(*LabelPattern::compile(w));
    for (auto& w : webviews) g.webviews.push_back(*LabelPattern::compile(w));
    g.scope = scope;
    return g;
}

TEST(LabelPattern, Globs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true}, {"main", "Main", false},    {"main", "main ", false},
        {"main", "mai", false}, {"main", "mainx", false},   {"m*", "main", true},
        {"*", "", true},        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
        {"?ain", "main", true}, {"?ain", "ain", false},
    };
    // A match must cover the whole label. For "a*b*c" against "axxbyy" the stars take "xx" and
    // "yy", which leaves nothing for the final c, so it fails.
    for (const auto& c : cases) {
        EXPECT_EQ(LabelPattern::compile(c.pattern)->matches(c.label), c.matches)
            << c.pattern << " / " << c.label;
    }
    EXPECT_FALSE(LabelPattern::compile("").has_value());
}

TEST(PluginCallCheck, DeniedTableWinsOverGrant) {
    Grants g;
    g.allowed["plugin:p|c"].push_back(grant({"main"}));
    g.denied["plugin:p|c"].push_back(grant({"main"}));
    EXPECT_FALSE(check_plugin_call(g, "plugin:p|c", "p", {"main", "main", true}));
}

TEST(PluginCallCheck, WindowWebviewAndContextMustAllMatch) {
    Grants g;
    // The 3 ties this grant to command_scopes[3], while global scopes are found by the plugin
    // name, so one accepted call returns entries from both.
    g.allowed["plugin:p|c"].push_back(grant({"main"}, {"view-*"}, 3));
    g.command_scopes[3].allow.push_back(Json{{"url", "https://x/*"}});
    g.global_scopes["p"].deny.push_back(Json("nope"));

    auto ok = check_plugin_call(g, "plugin:p|c", "p", {"main", "view-1", true});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->command.allow.size(), 1u);
    EXPECT_EQ(ok->command.allow[0]["url"], "https://x/*");
    EXPECT_EQ(ok->global.deny.size(), 1u);

    // Each refused call differs from the accepted one in a single part.
    EXPECT_FALSE(check_plugin_call(g, "plugin:p|c", "p", {"other", "view-1", true}));
    EXPECT_FALSE(check_plugin_call(g, "plugin:p|c", "p", {"main", "other", true}));
    EXPECT_FALSE(check_plugin_call(g, "plugin:p|c", "p", {"main", "view-1", false}));
    EXPECT_FALSE(check_plugin_call(g, "plugin:p|other", "p", {"main", "view-1", true}));
}

TEST(PluginCallCheck, RefusalTexts) {
    EXPECT_EQ(acl_refusal("plugin:vault|vault_get"), "Command plugin:vault|vault_get not allowed by ACL");
    EXPECT_EQ(not_found_refusal("native_x"), "Command native_x not found");
}

}  // namespace
}  // namespace quillora::shell
