// The dispatcher: who may call (the window, then the page's origin), then the name matched through
// its length, then the row.
// Adding a command is one row in COMMANDS: {name, sync body} for a command answered at once
// (text_args_command of command_rows.hpp adapts a body over text arguments), or
// {name, nullptr, task body} for one answered by a detached task.
#include <array>
#include <cstdint>

#include "commands.hpp"
#include "provider_browser/picker.hpp"
#include "trusted_origins.hpp"
#include "updates/commands.hpp"
#include "vault/command_rows.hpp"

namespace desktop {

namespace {

constexpr std::array COMMANDS = {
    CommandRow{"list_vault", vault::list_vault_command},
    CommandRow{"get_version", get_version, nullptr, true},
    CommandRow{"page_loaded", page_loaded, nullptr, true},
    CommandRow{"read_vault_file", vault::read_vault_file_command},
    CommandRow{"write_vault_file", vault::write_vault_file_command},
    CommandRow{"delete_vault_entry", vault::delete_vault_entry_command},
    CommandRow{"check_for_updates", nullptr, updates::check_for_updates},
    CommandRow{"create_vault_folder", vault::create_vault_folder_command},
    CommandRow{"navigate_to_instance", navigate_to_instance},
    CommandRow{"restart_after_update", restart_after_update},
    CommandRow{"open_provider_browser", nullptr, provider_browser::open_provider_browser},
    CommandRow{"download_and_install_update", nullptr, updates::download_and_install_update},
};

// Names are 10 to 27 bytes long; at most two share a length, so a match costs no more than two
// comparisons.
constexpr size_t MIN_NAME = 10, MAX_NAME = 27, PER_LENGTH = 2;
using LengthIndex = std::array<std::array<std::int8_t, PER_LENGTH>, MAX_NAME + 1>;

constexpr LengthIndex build_length_index() {
  LengthIndex index{};
  for (auto& slot : index) slot.fill(-1);
  for (size_t i = 0; i < COMMANDS.size(); ++i) {
    size_t len = COMMANDS[i].name.size();
    if (len < MIN_NAME || len > MAX_NAME) throw "command name length out of range";
    auto& slot = index[len];
    size_t free = 0;
    while (free < PER_LENGTH && slot[free] >= 0) ++free;
    if (free == PER_LENGTH) throw "more than two commands of one length";
    slot[free] = static_cast<std::int8_t>(i);
  }
  return index;
}

constexpr LengthIndex LENGTH_INDEX = build_length_index();

}  // namespace

std::span<const CommandRow> command_table() {
  return COMMANDS;
}

const CommandRow* match_command(std::string_view name) {
  if (name.size() < MIN_NAME || name.size() > MAX_NAME) return nullptr;
  for (std::int8_t i : LENGTH_INDEX[name.size()])
    if (i >= 0 && COMMANDS[i].name == name) return &COMMANDS[i];
  return nullptr;
}

std::string window_refusal_text(std::string_view command, std::string_view window_label) {
  return "command " + std::string(command) + " is not allowed from window \"" +
         std::string(window_label) + "\"";
}

std::string origin_refusal_text(std::string_view command, std::string_view origin) {
  return "command " + std::string(command) + " is not allowed from " + std::string(origin);
}

std::optional<std::string> command_refusal(const shell::PageCall& call) {
  if (call.webview_label != "main") return window_refusal_text(call.command, call.webview_label);
  if (is_trusted_origin(call.origin)) return std::nullopt;
  const CommandRow* row = match_command(call.command);
  if (row && row->every_page) return std::nullopt;
  return origin_refusal_text(call.command, call.origin);
}

bool handle_command(shell::CommandRequest req) {
  if (auto refusal = command_refusal({req.name, req.window_label, req.webview_label, req.origin})) {
    shell::resolve_command(req, common::Err{shell::string_error_value(std::move(*refusal))});
    return true;
  }
  const CommandRow* row = match_command(req.name);
  if (!row) return false;
  if (row->task) {
    runtime::spawn_task(row->task(std::move(req)));
    return true;
  }
  shell::InvokeResult answer = row->sync(req);
  shell::resolve_command(req, std::move(answer));
  return true;
}

}  // namespace desktop
