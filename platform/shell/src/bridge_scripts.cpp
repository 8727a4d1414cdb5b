// The two halves of the page bridge, both run at the start of every main-frame document.
//
// The page half defines `__qimShell.invoke` in the page's own script world. It knows no secret and
// cannot post to the shell: it hands each call over the DOM to the world half, through a detached
// element that only the two halves hold. The world half runs in a script world of the shell's own,
// which no page script and no frame can reach; it alone has the script message handler, and it
// puts the document's origin, as the engine gives it there, in front of each call.
#include <nlohmann/json.hpp>
#include <string>

#include "envelope.hpp"
#include "internal.hpp"

namespace shell::detail {

namespace {

constexpr const char* PAGE_HALF = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__qimShell')) return;
  // Taken before any page script runs: a page that replaces them later changes nothing here.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var listen = uncurry(EventTarget.prototype.addEventListener);
  var detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  var indexOf = uncurry(String.prototype.indexOf), slice = uncurry(String.prototype.slice);
  var subarray = uncurry(Uint8Array.prototype.subarray);
  var apply = uncurry(Function.prototype.apply), fromCharCode = String.fromCharCode;
  var Custom = CustomEvent, Focus = FocusEvent, Bytes = Uint8Array, Buffer = ArrayBuffer;
  var isView = ArrayBuffer.isView, Text = String, Prom = Promise, reject = Promise.reject.bind(Promise);
  var stringify = JSON.stringify, parse = JSON.parse, toBase64 = window.btoa.bind(window);
  var create = Object.create, freeze = Object.freeze, define = Object.defineProperty;
  var doc = document, channel = doc.createElement('span');
  var connected = false, waiting = [], pending = create(null), next = 0;

  function send(text) { dispatch(channel, new Custom('qimshell-call', {detail: text})); }
  function hello() {
    if (!connected) dispatch(doc, new Focus('qimshell-hello', {relatedTarget: channel}));
  }
  listen(channel, 'qimshell-ack', function () {
    if (connected) return;
    connected = true;
    for (var i = 0; i < waiting.length; ++i) send(waiting[i]);
    waiting = null;
  });
  listen(channel, 'qimshell-answer', function (event) {
    var text = detailOf(event), at = indexOf(text, '\n');
    var id = slice(text, 0, at), call = pending[id];
    if (!call) return;
    delete pending[id];
    var answer;
    try { answer = parse(slice(text, at + 1)); } catch (e) { call.reject(Text(e)); return; }
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  });
  // The world half may start after this one: it then asks for the channel.
  listen(doc, 'qimshell-ready', hello, true);

  function bytesOf(args) {
    var u8 = args instanceof Buffer ? new Bytes(args)
        : new Bytes(args.buffer, args.byteOffset, args.byteLength);
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000) s += apply(fromCharCode, null, subarray(u8, i, i + 0x8000));
    return toBase64(s);
  }
  function invoke(cmd, args) {
    var text;
    try {
      var kind = 'json', body;
      if (args instanceof Buffer || isView(args)) {
        kind = 'bytes';
        body = bytesOf(args);
      } else {
        body = args === undefined ? '{}' : stringify(args);
        if (body === undefined) body = '{}';
      }
      text = stringify(Text(cmd)) + '\n' + kind + '\n' + body;
    } catch (e) {
      return reject(Text(e));
    }
    var id = Text(++next);
    return new Prom(function (resolve, reject) {
      pending[id] = {resolve: resolve, reject: reject};
      var message = id + '\n' + text;
      if (connected) send(message); else waiting[waiting.length] = message;
    });
  }
  define(window, '__qimShell', {
    value: freeze({invoke: invoke}), writable: false, enumerable: false, configurable: false
  });
  hello();
})();
)JS";

// Filled in: the handler's name, the size limit and the answer to a call above it.
constexpr const char* WORLD_HALF = R"JS((function (handlerName, limit, tooLarge) {
  'use strict';
  // document.open() runs both halves again in the same document, whose channel is taken. This
  // world's window and its document wrapper outlive that; only a new document is served again.
  if (window.__qimShellDocument === document) return;
  window.__qimShellDocument = document;
  var handler = window.webkit.messageHandlers[handlerName];
  var channel = null;
  function answer(id, text) {
    channel.dispatchEvent(new CustomEvent('qimshell-answer', {detail: id + '\n' + text}));
  }
  // "id\n" "<command as JSON>\n" "json|bytes\n" then the arguments.
  function onCall(event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    var a = text.indexOf('\n'), b = text.indexOf('\n', a + 1), c = text.indexOf('\n', b + 1);
    if (a < 0 || b < 0 || c < 0) return;
    var id = text.slice(0, a);
    if (text.length > limit) return answer(id, tooLarge);
    // The origin of this document, read in this world where no page script can change what it
    // sees, at the call.
    var message = '[' + JSON.stringify(self.origin) + ',' + text.slice(a + 1, b) + ',' +
        JSON.stringify(text.slice(b + 1, c)) + ']\n' + text.slice(c + 1);
    handler.postMessage(message).then(function (reply) { answer(id, reply); }, function (e) {
      answer(id, JSON.stringify({ok: false, error: String(e)}));
    });
  }
  document.addEventListener('qimshell-hello', function (event) {
    if (channel || !event.relatedTarget) return;
    channel = event.relatedTarget;
    channel.addEventListener('qimshell-call', onCall);
    channel.dispatchEvent(new Event('qimshell-ack'));
  }, true);
  document.dispatchEvent(new Event('qimshell-ready'));
}))JS";

}  // namespace

std::string page_bridge_script() {
  return PAGE_HALF;
}

std::string world_bridge_script() {
  nlohmann::json too_large = {{"ok", false}, {"error", TOO_LARGE_TEXT}};
  return std::string(WORLD_HALF) + "(" + nlohmann::json(BRIDGE_HANDLER).dump() + ", " +
         std::to_string(BRIDGE_MESSAGE_LIMIT) + ", " + nlohmann::json(too_large.dump()).dump() +
         ");\n";
}

}  // namespace shell::detail
