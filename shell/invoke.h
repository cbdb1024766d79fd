#pragma once

#include <map>
#include <memory>
#include <string>

#include "shell/acl.h"
#include "shell/args.h"
#include "shell/resolver.h"
#include "shell/window.h"

namespace quillora::shell {

class AppCore;
using AppHandle = std::shared_ptr<AppCore>;

// One page call as the shell hands it to a handler.
struct InvokeMessage {
    AppHandle app;
    std::shared_ptr<Window> window;  // the calling web view's window; null when it has none
    std::string webview_label;
    std::string command;    // the app command name, or the plugin's own command name
    std::string full_name;  // the name as the page sent it
    Args args;
    std::map<std::string, std::string> headers;
};

struct Invoke {
    InvokeMessage message;
    Resolver resolver;
    std::optional<GrantedScope> acl;  // for plugin calls: the scope of the grant that let it through
};

// Handles a call; false when the call is not one of its own (the shell then answers not-found).
using InvokeHandler = std::function<bool(Invoke)>;

}  // namespace quillora::shell
