// The answer side of a page call, independent of the web engine so that it can be tested alone.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace shell {

struct ReplyState {
  std::string command;
  std::mutex mutex;
  bool answered = false;
  // Receives the answer text once, never longer than BRIDGE_MESSAGE_LIMIT; delivers it to the page
  // (on the UI thread).
  std::function<void(std::string answer)> sink;

  ~ReplyState();
};

namespace detail {
// The answer as the page's bridge reads it: {"ok":true,"value":...} or {"ok":false,"error":...}.
// Invalid UTF-8 in texts is replaced, never refused. Nothing when the text would be longer than
// `limit`: writing stops there, so judging a value of any size costs no more than the limit.
std::optional<std::string> answer_text(const InvokeResult& result,
                                       std::size_t limit = BRIDGE_MESSAGE_LIMIT);

// What the page gets for `command`'s result: its answer text, or, past the limit, the error
// "Command {command} answer refused: it is larger than 64 MiB" (without the name when the name
// alone leaves no room for it).
std::string answer_for(std::string_view command, const InvokeResult& result,
                       std::size_t limit = BRIDGE_MESSAGE_LIMIT);

// True when this call gave the answer; false when the call was answered already.
bool answer(ReplyState& reply, const InvokeResult& result);

Responder make_responder(std::string command, std::function<void(std::string)> sink);
}  // namespace detail

}  // namespace shell
