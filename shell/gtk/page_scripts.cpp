#include "shell/gtk/page_scripts.h"

#include "shell/json.h"

namespace quillora::shell::gtk {
namespace {

// Runs at document start, before the page's own scripts, in the top frame of the app's own
// origin only. It keeps its own references to what it uses, so later page code cannot bend them.
// A call goes out as one text, "key\nname\nargsText" (the key has no line break, and JSON text has
// none outside its strings); the reply is the text of {ok, value} or {ok, bytes}.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__QUILLORA__) return;
  var key = @KEY@;
  var handler = window.webkit.messageHandlers.quilloraIpc;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse, stringify = JSON.stringify;
  var fetchBytes = window.fetch.bind(window);
  var channels = new Map();
  var nextChannel = 1;

  function Channel(onmessage) {
    Object.defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
    this.onmessage = typeof onmessage === 'function' ? onmessage : null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };

  function answer(reply) {
    var envelope = parse(reply);
    if (!envelope.ok) throw envelope.value;
    if (envelope.bytes === undefined) return envelope.value;
    return fetchBytes('@BYTES@' + envelope.bytes).then(function (r) {
      if (!r.ok) throw 'the answer\'s bytes are no longer available';
      return r.arrayBuffer();
    });
  }

  function invoke(name, args) {
    var text;
    try {
      text = args === undefined ? '{}' : stringify(args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(key + '\n' + String(name) + '\n' + text).then(answer);
  }

  Object.defineProperty(window, '__QUILLORA_CHANNEL__', {
    value: function (id, message) {
      var c = channels.get(id);
      if (c && typeof c.onmessage === 'function') c.onmessage(message);
    }
  });
  Object.defineProperty(window, '__QUILLORA__', { value: Object.freeze({ invoke: invoke, Channel: Channel }) });
})();
)JS";

void replace(std::string& s, std::string_view what, std::string_view with) {
    const auto at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view invoke_key) {
    std::string s(kBridge);
    replace(s, "@KEY@", Json(std::string(invoke_key)).dump());
    replace(s, "@BYTES@", kBytesPath);
    return s;
}

}  // namespace quillora::shell::gtk
