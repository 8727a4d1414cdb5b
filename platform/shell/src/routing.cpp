/*
 * Sorts a page call by its command name. A name without "plugin:" goes to the program whole, for
 * example "open_file" gives Program with command "open_file". The shell's channel fetch is matched
 * only after that prefix test and passes unchecked. Any other plugin name asks the check first, so
 * nothing is split for a refused call. A name like "plugin:fs|read|x" gives plugin "fs" and
 * command "read".
 */
#include "routing.hpp"

#include "shell/command.hpp"

namespace shell::detail {

namespace {
constexpr std::string_view PLUGIN_PREFIX = "plugin:";
}

std::string not_found_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

std::string not_allowed_text(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not allowed by ACL");
  return s;
}

Route route_call(const PageCall& call, const PageCallCheck& check) {
  std::string_view name = call.command;
  if (!name.starts_with(PLUGIN_PREFIX)) return {Route::Program, {}, std::string(name), {}};
  if (name == CHANNEL_FETCH_COMMAND) return {Route::ChannelFetch, {}, {}, {}};
  // A missing check refuses every plugin call, and its text names the full command.
  std::optional<std::string> refusal =
      check ? check(call) : std::optional<std::string>(not_allowed_text(name));
  if (refusal) return {Route::Refused, {}, {}, std::move(*refusal)};
  std::string_view rest = name.substr(PLUGIN_PREFIX.size());
  // Without '|', find gives npos, so substr keeps all of rest as the plugin name and command stays
  // empty.
  auto bar = rest.find('|');
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command;
  if (bar != std::string_view::npos) {
    command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
  }
  return {Route::Plugin, std::string(plugin), std::string(command), {}};
}

}  // namespace shell::detail
