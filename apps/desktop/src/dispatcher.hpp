// The dispatcher: the table of the page commands, who may call them, and the shell's command
// handler.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/command.hpp"

namespace desktop {

// A synchronous body reads its arguments in order, runs at once on the UI thread and returns
// the answer (sync_body.hpp makes one from a plain function). A task body takes the whole
// request, reads its arguments first and answers itself.
using SyncBody = shell::InvokeResult (*)(shell::CommandRequest& req);
using TaskBody = runtime::Task<void> (*)(shell::CommandRequest req);

struct CommandRow {
  std::string_view name;
  SyncBody sync = nullptr;
  TaskBody task = nullptr;
  bool every_page = false;  // answered to every page of the main window, trusted or not
};

std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, found through the name's length.
const CommandRow* match_command(std::string_view name);

// The error text answered to a call from a window other than "main".
std::string window_refusal_text(std::string_view command, std::string_view window_label);
// The error text answered to a page of the main window whose origin is not trusted.
std::string origin_refusal_text(std::string_view command, std::string_view origin);

// Who may call, asked by the shell before a call's arguments are read (set_command_check): only
// the main window, and there only pages of a trusted origin, except for the every_page rows.
// Calls of names that match no command are refused alike.
std::optional<std::string> command_refusal(const shell::PageCall& call);

// The shell's command handler: false (request dropped) when the name matches no command. It asks
// command_refusal itself too, so that it holds for every caller.
bool handle_command(shell::CommandRequest req);

}  // namespace desktop
