// Where a page call goes: refused by the access check, served by the shell itself, handed to a
// plugin, or handed to the program's command handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell::detail {

struct Route {
  enum Kind { Program, Plugin, ChannelFetch, Refused } kind = Program;
  std::string plugin;   // Plugin: the name before "|"
  std::string command;  // Plugin: the name after "|" (empty without "|"); Program: the full name
  std::string refusal;  // Refused: the error text
};

// Names beginning "plugin:" are plugin calls; the text after the prefix is cut at each "|": the
// first piece names the plugin, the second the command, further pieces are ignored. Every plugin
// call but the shell's channel-data fetch asks `check`; without a check it is refused.
Route route_call(const PageCall& call, const PageCallCheck& check);

std::string not_found_text(std::string_view name);
std::string not_allowed_text(std::string_view name);

}  // namespace shell::detail
