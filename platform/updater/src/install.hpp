// Installing a verified package: recognise it, put it under the temporary folder, start the
// installer with the update arguments and end the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "updater/updater.hpp"  // InstallInputs

namespace updater {

enum class PayloadKind { Zip, SetupProgram, InstallerPackage };

// Recognised from the first bytes; otherwise "invalid updater binary format".
common::Result<PayloadKind> detect_payload(std::string_view bytes);

// Escapes one program argument for a setup program's command line (Windows argument rules).
std::string escape_setup_arg(std::string_view arg);
// Its inverse: splits a parameter text (the arguments, without the program's name) by the Windows
// C runtime's rules: blanks and tabs separate; "..." groups; 2n backslashes before a quotation
// mark give n backslashes and the mark opens or closes a group; 2n+1 give n backslashes and a
// literal mark; backslashes before anything else are literal; "" inside a group is a literal mark.
std::vector<std::string> split_windows_command_line(std::string_view params);
// Escapes one program argument for the installer package's LAUNCHAPPARGS property.
std::string escape_package_arg(std::string_view arg);

struct InstallCommand {
  std::string program;
  std::string parameters;        // one text, Windows command-line form
  std::filesystem::path folder;  // the package's own folder, which prepare_install made
};

// The command for an installer of `kind` (setup program or installer package) at `installer`.
// `systemroot` is the SYSTEMROOT value, when set.
InstallCommand build_install_command(PayloadKind kind, const std::filesystem::path& installer,
                                     const InstallInputs& inputs,
                                     const std::optional<std::string>& systemroot);

// Creates "{product}-{version}-updater-" plus six random letters or digits under `temp_root`,
// rwx for the user alone whatever the umask.
common::Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp_root,
                                                           const InstallInputs& inputs);

// Writes or extracts `package` into a new folder under `temp_root` and gives the command that
// installs it. Nothing is started. Like the folder, all in it is for the user alone: folders and
// the installer rwx, other files rw.
common::Result<InstallCommand> prepare_install(std::string_view package,
                                               const InstallInputs& inputs,
                                               const std::filesystem::path& temp_root);

// Starts at most one installer in the process, whatever the timing of its callers: the first
// caller goes on while any later one waits here. It runs the clean-up hook and starts the
// command; once started, the process ends with exit code 0 (so a waiting caller never returns).
// A start that fails removes the command's folder, lets the next caller in (a later attempt may
// try again) and returns the system's error text. Blocks: call it on the blocking pool.
common::Result<void> start_installer(const InstallCommand& command, const InstallInputs& inputs);

// A step of its own, as verify_signature is: the installation that download_and_install ends with.
// prepare_install under the user's temporary folder, then start_installer. Returns only with an
// error.
common::Result<void> install_update(std::string_view package, const InstallInputs& inputs);

}  // namespace updater
