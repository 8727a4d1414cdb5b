// Page calls for the tests of command handlers and argument readers: a request as the main
// window's page sends it, and the error text of an answer.
#pragma once

#include <string>
#include <utility>

#include "shell/command.hpp"

namespace shell::testing {

inline CommandRequest request(std::string name, Payload payload) {
  CommandRequest r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  r.webview_label = r.window_label = "main";
  return r;
}

inline std::string error_of(const InvokeError& e) {
  return e.value.get<std::string>();
}

// For a value, "answered" and the value, so that comparing it with an error text fails.
inline std::string error_of(const InvokeResult& r) {
  return r.ok() ? "answered " + r.value().dump() : error_of(r.error());
}

}  // namespace shell::testing
