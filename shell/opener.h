// The opener component: opens an address with the desktop's default handler, but only an address
// that an allow pattern of the grant's scope names. The launching itself is the backend's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/acl.h"

namespace quillora::shell {

class AppCore;
struct Plugin;

// Hands an address to the desktop. Tests use a recording fake; nothing here goes through a shell.
class UrlLauncher {
  public:
    virtual ~UrlLauncher() = default;
    virtual std::expected<void, std::string> launch(const std::string& url) = 0;
};

// The parts of an absolute URL that scope patterns compare. Hosts are lower-cased.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;  // "/" at least, for URLs with a host
};

// A conservative parser: an address with user info, spaces, control characters, backslashes,
// percent-encoded or empty hosts, or a malformed port is refused rather than guessed at.
std::optional<ParsedUrl> parse_url(std::string_view url);

// "https://host/**": the scheme and host must be equal (an explicit default port counts as none),
// the path matches the glob, where "**" spans "/" and "*" does not.
bool url_pattern_matches(std::string_view pattern, const ParsedUrl& url);

// Whether the scope lets the address through: an allow entry's {"url": pattern} matches and no
// deny entry does.
bool scope_allows_url(const ScopeLists& scope, std::string_view url);

// The whole road of an address to the desktop: the grant check for the opener's command from the
// given window, the scope check, then the launcher. Refusals are error values.
std::expected<void, std::string> open_with_opener(AppCore& app, std::string_view window_label,
                                                  std::string_view url);

// The window-shell components with their default settings.
Plugin opener_component();
Plugin dialog_component();
Plugin fs_component();

}  // namespace quillora::shell
