// The vault's rows for the dispatcher: each reads its arguments from the page's call in order,
// runs the command body and gives the answer in the shell's form.
#pragma once

#include "shell/command.hpp"

namespace vault {

shell::InvokeResult list_vault_command(shell::CommandRequest& req);
shell::InvokeResult read_vault_file_command(shell::CommandRequest& req);
shell::InvokeResult write_vault_file_command(shell::CommandRequest& req);
shell::InvokeResult create_vault_folder_command(shell::CommandRequest& req);
shell::InvokeResult delete_vault_entry_command(shell::CommandRequest& req);

}  // namespace vault
