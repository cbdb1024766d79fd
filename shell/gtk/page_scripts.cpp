#include "shell/gtk/page_scripts.h"

#include "shell/json.h"

namespace quillora::shell::gtk {
namespace {

// Runs at document start, before the page's own scripts, in the top frame of the app's own
// origin only. Every built-in it uses is taken here, once, and called through these references
// (methods through a bound `call`), so page code that later replaces a global or a prototype's
// method can neither change what a call sends nor see a reply, a byte token or the channel table.
// A call goes out as one text, "key\n" + the name as a JSON string literal + "\n" + argsText: the
// key has no line break, and the literal and JSON text have none outside their escapes. The reply
// is the text of {ok, value} or {ok, bytes}.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__QUILLORA__) return;
  var key = @KEY@;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var handler = window.webkit.messageHandlers.quilloraIpc;
  var post = uncurry(handler.postMessage);
  var parse = JSON.parse, stringify = JSON.stringify, toText = String;
  var PromiseCtor = Promise, then = uncurry(Promise.prototype.then);
  var MapCtor = Map, mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty), defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var fetchBytes = uncurry(window.fetch);
  var responseOk = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get);
  var responseBytes = uncurry(Response.prototype.arrayBuffer);
  var gone = 'the answer\'s bytes are no longer available';
  var channels = new MapCtor();
  var nextChannel = 1;

  function Channel(onmessage) {
    defineProperty(this, 'id', { value: nextChannel++, enumerable: true });
    this.onmessage = typeof onmessage === 'function' ? onmessage : null;
    mapSet(channels, this.id, this);
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };

  // Settles the call's promise from the reply; a byte answer is fetched first, by its token.
  function answer(reply, resolve, reject) {
    var envelope = parse(reply);
    if (!envelope.ok) return reject(envelope.value);
    if (!hasOwn(envelope, 'bytes')) return resolve(envelope.value);
    then(fetchBytes(window, '@BYTES@' + envelope.bytes), function (r) {
      if (!responseOk(r)) return reject(gone);
      then(responseBytes(r), resolve, function () { reject(gone); });
    }, function () { reject(gone); });
  }

  function invoke(name, args) {
    return new PromiseCtor(function (resolve, reject) {
      var message = key + '\n' + stringify(toText(name)) + '\n';
      try {
        message += args === undefined ? '{}' : stringify(args);
      } catch (e) {
        return reject(toText(e));
      }
      then(post(handler, message), function (reply) {
        try {
          answer(reply, resolve, reject);
        } catch (e) {
          reject(toText(e));
        }
      }, reject);
    });
  }

  defineProperty(window, '__QUILLORA_CHANNEL__', {
    value: function (id, message) {
      var c = mapGet(channels, id);
      if (c && typeof c.onmessage === 'function') c.onmessage(message);
    }
  });
  defineProperty(window, '__QUILLORA__', { value: freeze({ invoke: invoke, Channel: Channel }) });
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
