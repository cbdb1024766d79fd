/*
 * Decides whether a plugin command may run for a calling window and web view, from tables keyed by
 * the full command name. Denials are read before grants, so a matching denial wins, and a command
 * without a matching grant is refused. The first grant that matches also supplies the scope handed
 * to the plugin.
 */
#include "shell/acl.h"

namespace quillora::shell {

std::optional<LabelPattern> LabelPattern::compile(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    return LabelPattern(std::string(pattern));
}

bool LabelPattern::matches(std::string_view label) const {
    // Iterative glob with single-star backtracking: linear in practice, no recursion.
    std::size_t p = 0, s = 0, star = std::string::npos, mark = 0;
    const std::string_view pat = text_;
    while (s < label.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == label[s])) {
            ++p;
            ++s;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = s;
        } else if (star != std::string::npos) {
            // Lets the latest star take one more character and retries from there. With "a*c" on
            // "abcc" the star first takes nothing, then "b", then "bc", and the last c matches.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Label used up: the match holds only if the pattern is used up too.
    return p == pat.size();
}

namespace {
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

// The two lists treat empty differently: no window patterns match no window, while no web-view
// patterns set no limit.
bool grant_matches(const ResolvedGrant& g, const CallOrigin& origin) {
    if (!any_matches(g.windows, origin.window_label)) return false;
    if (!g.webviews.empty() && !any_matches(g.webviews, origin.webview_label)) return false;
    // A remote context would need a URL match; this shell serves only its own origin, and a page
    // of any other origin never reaches the check.
    return g.context.kind == ExecutionContext::Kind::Local ? origin.local : false;
}
}  // namespace

std::optional<GrantedScope> check_plugin_call(const Grants& grants, std::string_view full_name,
                                              std::string_view plugin, const CallOrigin& origin) {
    const std::string key(full_name);
    if (const auto d = grants.denied.find(key); d != grants.denied.end()) {
        for (const auto& g : d->second)
            if (grant_matches(g, origin)) return std::nullopt;
    }
    const auto a = grants.allowed.find(key);
    if (a == grants.allowed.end()) return std::nullopt;
    // List order matters: scopes of later matching grants are not merged in.
    for (const auto& g : a->second) {
        if (!grant_matches(g, origin)) continue;
        GrantedScope out;
        if (g.scope) {
            // A scope number without an entry leaves the command scope empty; the call still
            // passes.
            if (const auto sc = grants.command_scopes.find(*g.scope); sc != grants.command_scopes.end())
                out.command = sc->second;
        }
        if (const auto gs = grants.global_scopes.find(std::string(plugin)); gs != grants.global_scopes.end())
            out.global = gs->second;
        return out;
    }
    return std::nullopt;
}

std::string acl_refusal(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

std::string not_found_refusal(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not found";
}

}  // namespace quillora::shell
