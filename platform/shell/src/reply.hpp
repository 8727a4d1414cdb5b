// The answer side of a page call, independent of the web engine so that it can be tested alone.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "shell/command.hpp"

namespace shell {

struct ReplyState {
  std::string command;
  std::mutex mutex;
  bool answered = false;
  // Receives the answer text once; delivers it to the page (on the UI thread).
  std::function<void(std::string answer)> sink;

  ~ReplyState();
};

namespace detail {
// The answer as the page's bridge reads it: {"ok":true,"value":...} or {"ok":false,"error":...}.
// Invalid UTF-8 in texts is replaced, never refused.
std::string answer_text(const InvokeResult& result);

// True when this call gave the answer; false when the call was answered already.
bool answer(ReplyState& reply, const InvokeResult& result);

Responder make_responder(std::string command, std::function<void(std::string)> sink);
}  // namespace detail

}  // namespace shell
