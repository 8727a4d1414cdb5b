// The page bridge's native side: the script message handler with reply, and the routing of each
// call.
#include <glib.h>
#include <jsc/jsc.h>

#include <exception>
#include <memory>
#include <optional>

#include "common/guard.hpp"
#include "compat.hpp"
#include "envelope.hpp"
#include "internal.hpp"
#include "post.hpp"
#include "reply.hpp"
#include "routing.hpp"

namespace shell::detail {

namespace {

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

// Hands an answer text (never longer than the limit, answer_for sees to that) to the engine; the
// text is let go once the engine has its own copy, before the engine sends that on.
void return_answer(WebKitScriptMessageReply* reply, JSCContext* js, std::string answer) {
  JSCValue* value = jsc_value_new_string(js, answer.c_str());
  std::string().swap(answer);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

std::function<void(std::string)> engine_sink(std::shared_ptr<EngineReply> engine) {
  return [engine = std::move(engine)](std::string answer) {
    post_ui([engine, answer = std::move(answer)]() mutable {
      return_answer(engine->reply, engine->js, std::move(answer));
    });
  };
}

void refuse(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  return_answer(reply, js, answer_for({}, common::Err{string_error_value(text)}));
}

// The answer to a call that threw, in the check or in its handler.
std::string failed_text(const std::string& name, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return "Command " + name + " failed: " + x.what();
  } catch (...) {
    return "Command " + name + " failed";
  }
}

// What one message asks for.
struct Arrival {
  PageCall call;
  Route route;
  Payload payload;
};

// What is known of a message while it is taken, so that a failure still answers it.
struct Taking {
  std::optional<std::string> name;      // once the header is read
  std::shared_ptr<ReplyState> replied;  // once the call's answer goes through a responder
};

common::Result<Arrival> read_message(ShellState& shell, const WindowState& window,
                                     std::string_view text, Taking& taking) {
  auto envelope = read_envelope(text);
  if (!envelope.ok()) return common::err(envelope.error());
  taking.name = envelope.value().command;
  // Only the shell's own world posts here, so the origin is the calling document's as the engine
  // reports it there. The view's address is no substitute: once the shell has started a
  // navigation it already names the next page, while the old page may still call.
  PageCall call{envelope.value().command, window.label, window.label, envelope.value().origin};
  Route route = route_page_call(shell, call);
  // The arguments of a call that is answered without a handler are never read.
  if (route.kind == Route::Refused || route.kind == Route::ChannelFetch)
    return Arrival{std::move(call), std::move(route), nlohmann::json::object()};
  auto payload = read_payload(envelope.value());
  if (!payload.ok()) return common::err(payload.error());
  return Arrival{std::move(call), std::move(route), std::move(payload).value()};
}

// The message's length as the engine keeps it, in UTF-16 units: never more than its UTF-8 bytes.
double message_length(JSCValue* value) {
  GObjectPtr<JSCValue> length =
      GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

gboolean take_message(JSCValue* value, WebKitScriptMessageReply* reply, Lease* lease,
                      Taking& taking) {
  auto s = lease->window.lock();
  if (!s || s->destroyed) return FALSE;
  auto shell = s->shell.lock();
  if (!shell) return FALSE;
  JSCContext* js = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    refuse(reply, js, std::string(MALFORMED_TEXT));
    return TRUE;
  }
  // A message longer than the limit is refused before it is copied out of the engine.
  if (message_length(value) > double(BRIDGE_MESSAGE_LIMIT)) {
    refuse(reply, js, std::string(TOO_LARGE_TEXT));
    return TRUE;
  }
  // Read with its length: a NUL is a character like any other, not the end of the message.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(value),
                                                          g_bytes_unref);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  auto arrival = read_message(*shell, *s, {data ? data : "", size}, taking);
  bytes.reset();
  if (!arrival.ok()) {
    refuse(reply, js, arrival.error());
    return TRUE;
  }
  Arrival& a = arrival.value();
  CommandRequest req;
  req.name = a.call.command;
  req.payload = std::move(a.payload);
  req.webview_label = s->label;
  req.window_label = s->label;
  req.origin = a.call.origin;
  req.app = AppHandle{shell};
  req.responder = make_responder(req.name, engine_sink(std::make_shared<EngineReply>(reply, js)));
  taking.replied = req.responder.reply;
  deliver_call(*shell, a.route, std::move(req), a.call);
  return TRUE;
}

// A message whose taking failed is answered all the same, as a failed handler's call is; one that
// failed before its name was read, with "bridge message failed: {what}".
void answer_failure(JSCValue* value, WebKitScriptMessageReply* reply, const Taking& taking,
                    const std::exception_ptr& e) noexcept {
  common::report_failure("shell: taking a page call failed", common::exception_what(e));
  common::guarded(
      [&] {
        std::string text = taking.name
                               ? failed_text(*taking.name, e)
                               : std::string("bridge message failed: ") + common::exception_what(e);
        if (taking.replied)
          answer(*taking.replied, common::Err{string_error_value(std::move(text))});
        else
          refuse(reply, jsc_value_get_context(value), text);
      },
      common::report("shell: answering a failed page call"));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    Lease* lease) {
  Taking taking;
  return common::guarded([&] { return take_message(value, reply, lease, taking); },
                         [&](const std::exception_ptr& e) noexcept -> gboolean {
                           answer_failure(value, reply, taking, e);
                           return TRUE;
                         });
}

// Runs a handler; a throwing handler's call is answered with the failure.
bool run_handler(const CommandHandler& handler, CommandRequest req) {
  std::shared_ptr<ReplyState> reply = req.responder.reply;
  std::string name = req.name;
  try {
    return handler(std::move(req));
  } catch (...) {
    answer(*reply, common::Err{string_error_value(failed_text(name, std::current_exception()))});
  }
  return true;
}

}  // namespace

void connect_bridge(const std::shared_ptr<WindowState>& window) {
  register_reply_handler(window->manager.get(), BRIDGE_HANDLER, BRIDGE_WORLD);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
  window->signals.push_back(
      connect(window->manager.get(), signal.c_str(), &on_message, Lease{window}));
}

Route route_page_call(ShellState& shell, const PageCall& call) {
  Route route;
  {
    std::lock_guard lock(shell.check_mutex);
    route = route_call(call, shell.context.page_call_check);
  }
  if (route.kind == Route::Program && shell.command_check) {
    if (auto refusal = shell.command_check(call))
      return {Route::Refused, {}, {}, std::move(*refusal)};
  }
  return route;
}

void deliver_call(ShellState& shell, const Route& route, CommandRequest req, const PageCall& call) {
  std::shared_ptr<ReplyState> reply = req.responder.reply;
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
