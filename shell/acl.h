// The shell's permission check for plugin commands: a denied table, a grant table with window and
// web-view patterns and an execution context, and command scopes handed to the plugin.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace quillora::shell {

// A glob over labels: '*' matches any run of characters, '?' one character, everything else itself.
class LabelPattern {
  public:
    static std::optional<LabelPattern> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

  private:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct ExecutionContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string remote_url_pattern;  // for Remote only
};

struct ResolvedGrant {
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    ExecutionContext context;
    std::optional<std::uint64_t> scope;
};

struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct Permission {
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
};

struct Manifest {
    std::optional<std::vector<std::string>> default_set;  // the set named "default"
    std::map<std::string, Permission> permissions;
    std::map<std::string, std::vector<std::string>> permission_sets;
};

struct Grants {
    std::map<std::string, Manifest> manifests;
    std::map<std::string, std::vector<ResolvedGrant>> allowed;  // keyed by "plugin:<p>|<c>"
    std::map<std::string, std::vector<ResolvedGrant>> denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists> global_scopes;
};

struct CallOrigin {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;  // the page is served from the application's own origin
};

// What a passing call carries to its plugin.
struct GrantedScope {
    ScopeLists command;  // the matching entry's scope, empty when it has none
    ScopeLists global;   // the plugin's global scope, empty when there is none
};

// Checks one plugin call by its full name ("plugin:<plugin>|<command>"). Nothing when refused.
std::optional<GrantedScope> check_plugin_call(const Grants& grants, std::string_view full_name,
                                              std::string_view plugin, const CallOrigin& origin);

// The shell's own refusal texts.
std::string acl_refusal(std::string_view full_name);        // "Command <name> not allowed by ACL"
std::string not_found_refusal(std::string_view full_name);  // "Command <name> not found"

}  // namespace quillora::shell
