// The dispatcher: who may call (the window, then the page's origin), then the name matched through
// its length, then the row.
// Adding a command is one row in COMMANDS: {name, sync_body<Texts<keys...>, function>} for a
// command answered at once (sync_body.hpp), or {name, nullptr, task body} for one answered by a
// detached task.
#include "dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "commands.hpp"
#include "provider_browser/picker.hpp"
#include "sync_body.hpp"
#include "trusted_origins.hpp"
#include "updates/commands.hpp"
#include "vault/vault.hpp"

namespace desktop {

namespace {

constexpr std::array COMMANDS = {
    CommandRow{"list_vault", sync_body<Texts<>, vault::list_vault>},
    CommandRow{"get_version", sync_body<Texts<>, get_version>, nullptr, true},
    CommandRow{"page_loaded", sync_body<Texts<>, page_loaded>, nullptr, true},
    CommandRow{"read_vault_file", sync_body<Texts<"path">, vault::read_vault_file>},
    CommandRow{"write_vault_file", sync_body<Texts<"path", "content">, vault::write_vault_file>},
    CommandRow{"delete_vault_entry", sync_body<Texts<"path">, vault::delete_vault_entry>},
    CommandRow{"check_for_updates", nullptr, updates::check_for_updates},
    CommandRow{"create_vault_folder", sync_body<Texts<"path">, vault::create_vault_folder>},
    CommandRow{"navigate_to_instance", sync_body<HandleAndTexts<"url">, navigate_to_instance>},
    CommandRow{"restart_after_update", sync_body<HandleAndTexts<>, restart_after_update>},
    CommandRow{"open_provider_browser", nullptr, provider_browser::open_provider_browser},
    CommandRow{"download_and_install_update", nullptr, updates::download_and_install_update},
};

constexpr std::size_t longest_name() {
  std::size_t longest = 0;
  for (const CommandRow& row : COMMANDS) longest = std::max(longest, row.name.size());
  return longest;
}
constexpr std::size_t MAX_NAME = longest_name();

// The row numbers ordered by name length, and where each length's rows begin: a name is compared
// only with the rows of its own length (at most two in this table), however many share one.
struct LengthIndex {
  std::array<std::size_t, COMMANDS.size()> rows{};
  std::array<std::size_t, MAX_NAME + 2> first{};  // rows[first[n]] to rows[first[n + 1] - 1]
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t at = 0;
  for (std::size_t len = 0; len <= MAX_NAME; ++len) {
    index.first[len] = at;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i)
      if (COMMANDS[i].name.size() == len) index.rows[at++] = i;
  }
  index.first[MAX_NAME + 1] = at;
  return index;
}

constexpr LengthIndex LENGTH_INDEX = build_length_index();

}  // namespace

std::span<const CommandRow> command_table() {
  return COMMANDS;
}

const CommandRow* match_command(std::string_view name) {
  if (name.size() > MAX_NAME) return nullptr;
  for (std::size_t k = LENGTH_INDEX.first[name.size()]; k < LENGTH_INDEX.first[name.size() + 1];
       ++k) {
    const CommandRow& row = COMMANDS[LENGTH_INDEX.rows[k]];
    if (row.name == name) return &row;
  }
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
