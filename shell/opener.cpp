/*
 * Hands links to the desktop when a permission scope allows their address, and supplies the page
 * scripts that lead there. A click caught by the opener script becomes an open_url call, whose
 * handler reads the address, checks it against the scope of the grant and passes it to the
 * launcher. open_with_opener takes the same route for native callers, but looks up the plugin and
 * its grant itself. Both rely on scope_allows_url, which splits the address into normalized parts
 * and compares those with the patterns. The dialog and fs components reject each call that reaches
 * them.
 */
#include "shell/opener.h"

#include <charconv>

#include "shell/app.h"
#include "shell/readers.h"

namespace quillora::shell {
namespace {

// Must stay equal to the name spelled out in the click script below; the opener's handler compares
// only the part after the bar.
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

// On a primary-button click that nothing else cancelled, without Meta or Alt: the nearest link on
// the composed path, when it opens a new browsing context (or Ctrl/Shift is held) and its scheme
// is one the desktop opens, goes to the opener instead of the web view.
constexpr std::string_view kOpenerScript = R"JS((function () {
  'use strict';
  var bridge = window.__QUILLORA__;
  if (!bridge) return;
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && (el.tagName === 'A' || el.tagName === 'AREA')) { link = el; break; }
    }
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var scheme = '';
    try { scheme = new URL(link.href).protocol; } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(scheme) < 0) return;
    e.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
  });
})();)JS";

// alert and confirm go to the dialog component's commands, whatever the grants then say.
constexpr std::string_view kDialogScript = R"JS((function () {
  'use strict';
  var bridge = window.__QUILLORA__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();)JS";

// Bytes are read as unsigned so that UTF-8 text passes: 0xC3 is 195 here, but as a signed char it
// would be -61 and count as a control character.
bool has_bad_chars(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f || c == '\\') return true;
    return false;
}

// Glob over a path: "**" matches any run, "*" any run without "/".
bool glob(std::string_view p, std::string_view s) {
    if (p.empty()) return s.empty();
    // Tested before the single star, which would otherwise take the first of the two and stop at a
    // slash.
    if (p.starts_with("**")) {
        for (std::size_t i = 0; i <= s.size(); ++i)
            if (glob(p.substr(2), s.substr(i))) return true;
        return false;
    }
    if (p[0] == '*') {
        for (std::size_t i = 0; i <= s.size(); ++i) {
            if (glob(p.substr(1), s.substr(i))) return true;
            if (i < s.size() && s[i] == '/') return false;
        }
        return false;
    }
    return !s.empty() && p[0] == s[0] && glob(p.substr(1), s.substr(1));
}

// A scheme without an entry here yields no value, so an explicit port on it is kept by parse_url.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return std::nullopt;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
    if (url.empty() || url.size() > 8192 || has_bad_chars(url)) return std::nullopt;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedUrl out;
    for (char c : url.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return std::nullopt;
        out.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        out.path = std::string(rest);  // "mailto:x@y", "tel:123": no host
        return out;
    }
    rest.remove_prefix(2);
    const auto auth_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, auth_end);
    const std::string_view tail =
        auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    if (authority.find('@') != std::string_view::npos || authority.find('%') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    // The last colon separates the port. A bracketed authority is left whole because its address
    // contains colons of its own.
    if (const auto pc = authority.rfind(':'); pc != std::string_view::npos && !authority.starts_with("[")) {
        host = authority.substr(0, pc);
        const std::string_view port = authority.substr(pc + 1);
        if (!port.empty()) {
            unsigned value = 0;
            const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            // The whole text must be digits: "80x" stops early and is refused, as is 65536. A bare
            // colon with nothing after it counts as no port.
            if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return std::nullopt;
            out.port = static_cast<std::uint16_t>(value);
        }
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) out.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    while (out.host.ends_with(".")) out.host.pop_back();  // "host." names the same host
    if (out.host.empty()) return std::nullopt;
    if (out.port && out.port == default_port(out.scheme)) out.port.reset();
    const auto path_end = tail.find_first_of("?#");
    out.path = std::string(tail.substr(0, path_end));
    if (out.path.empty()) out.path = "/";
    return out;
}

bool url_pattern_matches(std::string_view pattern, const ParsedUrl& url) {
    const auto sep = pattern.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = pattern.substr(0, sep);
    std::string_view rest = pattern.substr(sep + 3);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (url.scheme != scheme || url.host != host || url.port) return false;
    return glob(path, url.path);
}

// A matching deny entry beats any allow entry, and an address that matches neither list is
// refused. Empty lists therefore allow nothing. Entries may hold other kinds of scope, so those
// without a text "url" are passed over.
bool scope_allows_url(const ScopeLists& scope, std::string_view url) {
    const auto parsed = parse_url(url);
    if (!parsed) return false;
    auto any = [&](const std::vector<Json>& list) {
        for (const auto& entry : list) {
            if (!entry.is_object()) continue;
            const auto it = entry.find("url");
            if (it != entry.end() && it->is_string() && url_pattern_matches(it->get<std::string>(), *parsed))
                return true;
        }
        return false;
    };
    return !any(scope.deny) && any(scope.allow);
}

// Three checks come before the launch: the plugin is present, a grant covers the command for this
// window, and that grant's scope admits the address. Each failure has its own refusal text, and
// the launcher's own error is returned unchanged.
std::expected<void, std::string> open_with_opener(AppCore& app, std::string_view window_label,
                                                  std::string_view url) {
    const auto names = app.plugin_names();
    if (std::find(names.begin(), names.end(), "opener") == names.end())
        return std::unexpected(not_found_refusal(kOpenUrl));
    const CallOrigin origin{window_label, window_label, /*local=*/true};
    const auto scope = check_plugin_call(app.context().grants, kOpenUrl, "opener", origin);
    if (!scope) return std::unexpected(acl_refusal(kOpenUrl));
    if (!scope_allows_url(scope->command, url))
        return std::unexpected("Not allowed to open url " + std::string(url));
    return app.backend().url_launcher().launch(std::string(url));
}

Plugin opener_component() {
    InvokeHandler handler = [](Invoke call) {
        // False leaves the call unanswered, so the shell reports it as not found. Once the
        // resolver has been used the handler returns true, for a rejection too.
        if (call.message.command != "open_url") return false;
        auto url = read_text(call.message, "url");
        if (!url) {
            call.resolver.reject(url.error());
            return true;
        }
        // A call that arrives without a grant's scope is measured against empty lists and so is
        // refused.
        const ScopeLists empty;
        const ScopeLists& scope = call.acl ? call.acl->command : empty;
        if (!scope_allows_url(scope, *url)) {
            call.resolver.reject(Json("Not allowed to open url " + *url));
            return true;
        }
        // The launcher receives the address as the page sent it, not the normalized parts used for
        // matching.
        if (auto done = call.message.app->backend().url_launcher().launch(*url); !done) {
            call.resolver.reject(Json(done.error()));
            return true;
        }
        call.resolver.resolve(nullptr);
        return true;
    };
    return Plugin{"opener", std::string(kOpenerScript), std::move(handler), {}};
}

Plugin dialog_component() {
    // Nothing of the dialog is granted in this application, so its calls stop at the permission check.
    InvokeHandler handler = [](Invoke call) {
        // Returning true after the rejection makes the page see this text for any dialog command
        // instead of a not-found answer.
        call.resolver.reject(Json("dialog." + call.message.command + " is not supported on this platform"));
        return true;
    };
    return Plugin{"dialog", std::string(kDialogScript), std::move(handler), {}};
}

// Brings no page script, unlike the other two components, and rejects whatever command it is
// handed.
Plugin fs_component() {
    InvokeHandler handler = [](Invoke call) {
        call.resolver.reject(Json("fs." + call.message.command + " is not supported on this platform"));
        return true;
    };
    return Plugin{"fs", std::nullopt, std::move(handler), {}};
}

}  // namespace quillora::shell
