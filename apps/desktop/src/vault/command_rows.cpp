/*
 * Adapts the vault command bodies to the dispatcher. Each row reads its string arguments from the
 * request, calls the body for the default vault folder, and converts the Answer. An argument error
 * is passed on unchanged, while a body's error text becomes a string error value.
 */
#include "vault/command_rows.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

// Turns the body's error text into the shell's string error value; a success value is moved out as
// the result.
shell::InvokeResult to_invoke(Answer answer) {
  if (!answer.ok()) return common::Err{shell::string_error_value(std::move(answer).error())};
  return std::move(answer).value();
}

// The body of a command whose one argument is `path`.
template <Answer (*Body)(std::string_view)>
shell::InvokeResult with_path(shell::CommandRequest& req, std::string_view command) {
  // The command name is passed along so that read_string_arg can name the command in its errors.
  auto path = shell::read_string_arg(req, command, "path");
  if (!path.ok()) return common::Err{path.error()};
  return to_invoke(Body(path.value()));
}

}  // namespace

// This row takes no arguments, so the request is never read.
shell::InvokeResult list_vault_command(shell::CommandRequest&) {
  return to_invoke(list_vault());
}

shell::InvokeResult read_vault_file_command(shell::CommandRequest& req) {
  return with_path<read_vault_file>(req, "read_vault_file");
}

shell::InvokeResult write_vault_file_command(shell::CommandRequest& req) {
  // `path` is read before `content`; when `path` is missing, its error is returned and `content`
  // is not read.
  auto path = shell::read_string_arg(req, "write_vault_file", "path");
  if (!path.ok()) return common::Err{path.error()};
  auto content = shell::read_string_arg(req, "write_vault_file", "content");
  if (!content.ok()) return common::Err{content.error()};
  return to_invoke(write_vault_file(path.value(), content.value()));
}

shell::InvokeResult create_vault_folder_command(shell::CommandRequest& req) {
  return with_path<create_vault_folder>(req, "create_vault_folder");
}

shell::InvokeResult delete_vault_entry_command(shell::CommandRequest& req) {
  return with_path<delete_vault_entry>(req, "delete_vault_entry");
}

}  // namespace vault
