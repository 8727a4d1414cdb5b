// Starting the installer and ending the process.
#include <mutex>
#include <system_error>

#include "install.hpp"
#include "os/folders.hpp"
#include "os/processes.hpp"

namespace updater {
namespace {

// Held from the start of an installer on. The caller whose installer started ends the process
// holding it, so no second installer starts, however close behind its download finished.
std::mutex INSTALLER_START;

}  // namespace

common::Result<void> start_installer(const InstallCommand& command, const InstallInputs& inputs) {
  std::unique_lock started(INSTALLER_START);
  // Before the start, as the installer may replace what the program holds; the program must be
  // able to go on after it, should the start fail.
  if (inputs.cleanup) inputs.cleanup();
  // The parameter text is a Windows command line; where programs take an argument vector it is
  // split back by the same rules, so the installer sees the arguments meant for it.
  auto run = os::start_program(command.program, split_windows_command_line(command.parameters));
  if (run) os::exit_process(0);
  std::error_code ignored;
  std::filesystem::remove_all(command.folder, ignored);
  return common::err(run.error());
}

common::Result<void> install_update(std::string_view package, const InstallInputs& inputs) {
  auto command = prepare_install(package, inputs, os::temp_dir());
  if (!command) return common::err(command.error());
  return start_installer(command.value(), inputs);
}

}  // namespace updater
