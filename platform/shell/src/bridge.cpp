// The page bridge: the shell's script in every main frame, the script message handler with reply,
// and the routing of each call.
#include <glib.h>
#include <jsc/jsc.h>

#include <cstdio>
#include <exception>

#include "compat.hpp"
#include "internal.hpp"
#include "post.hpp"
#include "reply.hpp"
#include "routing.hpp"
#include "url/url.hpp"

namespace shell::detail {

namespace {

constexpr const char* BRIDGE_SCRIPT_HEAD = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.qimShell;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__qimShell')) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse, toBase64 = window.btoa.bind(window);
  var key = )JS";

constexpr const char* BRIDGE_SCRIPT_TAIL = R"JS(;
  function bytesOf(args) {
    var u8 = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000)
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return toBase64(s);
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = {key: key, cmd: String(cmd)};
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = bytesOf(args);
      else message.args = args === undefined ? {} : args;
      message = stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (answer) {
      var a = parse(answer);
      if (a.ok) return a.value;
      throw a.error;
    });
  }
  Object.defineProperty(window, '__qimShell', {
    value: Object.freeze({invoke: invoke}),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";

// Holds the engine's reply object; released on the UI thread whichever thread lets go last.
struct EngineReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  EngineReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  EngineReply(const EngineReply&) = delete;
  EngineReply& operator=(const EngineReply&) = delete;
  ~EngineReply() {
    auto* r = reply;
    auto* c = js;
    auto release = [r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    };
    if (g_main_context_is_owner(g_main_context_default()))
      release();
    else
      post_ui(release);
  }
};

std::function<void(std::string)> engine_sink(std::shared_ptr<EngineReply> engine) {
  return [engine = std::move(engine)](std::string answer) {
    post_ui([engine, answer = std::move(answer)] {
      JSCValue* value = jsc_value_new_string(engine->js, answer.c_str());
      webkit_script_message_reply_return_value(engine->reply, value);
      g_object_unref(value);
    });
  };
}

std::string page_origin(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return "null";
  auto parsed = url::parse_url(uri);
  return parsed.ok() ? parsed.value().origin() : "null";
}

void refuse(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  std::string answer = answer_text(common::Err{string_error_value(text)});
  JSCValue* value = jsc_value_new_string(js, answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    Lease* lease) {
  auto s = lease->window.lock();
  if (!s || s->destroyed) return FALSE;
  auto shell = s->shell.lock();
  if (!shell) return FALSE;
  JSCContext* js = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    refuse(reply, js, "malformed bridge message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = nlohmann::json::parse(text.ptr, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    refuse(reply, js, "malformed bridge message");
    return TRUE;
  }
  // Only the shell's own script knows the key: inner frames and foreign scripts cannot call.
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || *key != s->bridge_key) {
    refuse(reply, js, "bridge call from an unknown frame refused");
    return TRUE;
  }
  CommandRequest req;
  req.name = message["cmd"].get<std::string>();
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_string()) {
    gsize len = 0;
    guchar* data = g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &len);
    req.payload = RawBody(data, data + len);
    g_free(data);
  } else if (auto args = message.find("args"); args != message.end()) {
    req.payload = std::move(*args);
  } else {
    req.payload = nlohmann::json::object();
  }
  req.webview_label = s->label;
  req.window_label = s->label;
  req.app = AppHandle{shell};
  req.responder = make_responder(req.name, engine_sink(std::make_shared<EngineReply>(reply, js)));
  PageCall call{req.name, s->label, s->label, page_origin(s->view)};
  dispatch_call(*shell, std::move(req), call);
  return TRUE;
}

// Runs a handler; a throwing handler's call is answered with the failure.
bool run_handler(const CommandHandler& handler, CommandRequest req) {
  std::shared_ptr<ReplyState> reply = req.responder.reply;
  std::string name = req.name;
  try {
    return handler(std::move(req));
  } catch (const std::exception& e) {
    answer(*reply, common::Err{string_error_value("Command " + name + " failed: " + e.what())});
  } catch (...) {
    answer(*reply, common::Err{string_error_value("Command " + name + " failed")});
  }
  return true;
}

}  // namespace

std::string bridge_script(const std::string& key) {
  return std::string(BRIDGE_SCRIPT_HEAD) + nlohmann::json(key).dump() + BRIDGE_SCRIPT_TAIL;
}

void connect_bridge(const std::shared_ptr<WindowState>& window) {
  register_reply_handler(window->manager.get(), BRIDGE_HANDLER);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
  window->signals.push_back(
      connect(window->manager.get(), signal.c_str(), &on_message, Lease{window}));
}

void dispatch_call(ShellState& shell, CommandRequest req, const PageCall& call) {
  std::shared_ptr<ReplyState> reply = req.responder.reply;
  Route route;
  {
    std::lock_guard lock(shell.check_mutex);
    route = route_call(call, shell.context.page_call_check);
  }
  switch (route.kind) {
    case Route::Refused:
      answer(*reply, common::Err{string_error_value(route.refusal)});
      return;
    case Route::ChannelFetch:
      // This program hands pages no channels, so there is never data to fetch.
      answer(*reply, common::Err{string_error_value("channel data not found")});
      return;
    case Route::Plugin: {
      const Plugin* plugin = nullptr;
      for (const auto& p : shell.plugins)
        if (p.name == route.plugin && p.commands) plugin = &p;
      req.name = route.command;
      if (!plugin || !run_handler(plugin->commands, std::move(req)))
        answer(*reply, common::Err{string_error_value(not_found_text(call.command))});
      return;
    }
    case Route::Program:
      if (!shell.command_handler || !run_handler(shell.command_handler, std::move(req)))
        answer(*reply, common::Err{string_error_value(not_found_text(call.command))});
      return;
  }
}

}  // namespace shell::detail
