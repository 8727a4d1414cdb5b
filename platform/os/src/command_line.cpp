/*
 * Splits a Windows-style parameter string into arguments by the C runtime's rules. Blanks and tabs
 * separate arguments only outside a quoted group. Backslashes stay literal unless they run up to a
 * quotation mark, and a group may open and close inside one argument.
 */
#include "os/os.hpp"

namespace os {

std::vector<std::string> split_windows_command_line(std::string_view params) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < params.size() && blank(params[i])) ++i;
    // Trailing blanks end the split here, so they add no empty argument. A quoted empty group
    // still gives one, because any non-blank character starts an argument.
    if (i >= params.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < params.size()) {
      std::size_t slashes = 0;
      while (i < params.size() && params[i] == '\\') ++slashes, ++i;
      if (i < params.size() && params[i] == '"') {
        // Each pair of backslashes before a mark gives one backslash, and an odd one left over
        // escapes the mark. For example, three backslashes and a mark give one backslash and a
        // literal mark.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';  // escaped mark
        } else if (quoted && i + 1 < params.size() && params[i + 1] == '"') {
          arg += '"';  // "" inside a group: a literal mark, the group goes on
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      if (i >= params.size() || (!quoted && blank(params[i]))) break;
      arg += params[i++];
    }
    out.push_back(std::move(arg));
  }
}

}  // namespace os
