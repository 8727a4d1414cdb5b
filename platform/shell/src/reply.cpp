#include "reply.hpp"

#include <utility>

namespace shell {

namespace detail {

std::string answer_text(const InvokeResult& result) {
  nlohmann::ordered_json a = nlohmann::ordered_json::object();
  a["ok"] = result.ok();
  if (result.ok())
    a["value"] = result.value();
  else
    a["error"] = result.error().value;
  // Data, never code: the page parses this text with JSON.parse.
  return a.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool answer(ReplyState& reply, const InvokeResult& result) {
  std::function<void(std::string)> sink;
  {
    std::lock_guard lock(reply.mutex);
    if (reply.answered) return false;
    reply.answered = true;
    sink = std::move(reply.sink);
    reply.sink = nullptr;
  }
  if (sink) sink(answer_text(result));
  return true;
}

Responder make_responder(std::string command, std::function<void(std::string)> sink) {
  auto state = std::make_shared<ReplyState>();
  state->command = std::move(command);
  state->sink = std::move(sink);
  return Responder{std::move(state)};
}

}  // namespace detail

ReplyState::~ReplyState() {
  // A call taken and then forgotten still gets an answer, so the page's promise never hangs.
  if (!answered && sink)
    sink(detail::answer_text(
        common::Err{string_error_value("Command " + command + " returned no answer")}));
}

void resolve_command(Responder responder, InvokeResult result) {
  if (responder.reply) detail::answer(*responder.reply, result);
}

void resolve_command(CommandRequest& req, InvokeResult result) {
  resolve_command(std::move(req.responder), std::move(result));
}

}  // namespace shell
