// Starting the installer and ending the process.
#include "install.hpp"
#include "os/folders.hpp"
#include "os/processes.hpp"

namespace updater {

void start_installer_and_exit(const InstallCommand& command, const InstallInputs& inputs) {
  if (inputs.cleanup) inputs.cleanup();
  // The parameter text is a Windows command line; where programs take an argument vector it is
  // split back by the same rules, so the installer sees the arguments meant for it.
  (void)os::start_program(command.program, split_windows_command_line(command.parameters));
  os::exit_process(0);
}

common::Result<void> install_update(std::string_view package, const InstallInputs& inputs) {
  auto command = prepare_install(package, inputs, os::temp_dir());
  if (!command) return common::err(command.error());
  start_installer_and_exit(command.value(), inputs);
}

}  // namespace updater
