// Windows command-line text: escaping arguments into it, splitting it back, and the installer's
// command line.
#include <string>

#include "install.hpp"

namespace updater {
namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

// Writes the argument so that split_windows_command_line gives it back. Example: a\"b (a,
// backslash, mark, b) becomes a\\\"b: the one backslash already written plus two more make three,
// which the splitter reads as one backslash and a literal mark.
std::string escape_setup_arg(std::string_view arg) {
  // An empty argument is quoted so that it still yields one argument, since "" splits back to an
  // empty one; blanks, tabs and slashes also force a quoted group.
  bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '"') {
      // n backslashes already written; n + 1 more make 2n + 1 before the mark.
      out.append(backslashes + 1, '\\');
    }
    // Counts only the run of backslashes right before the current character; any other character,
    // the mark included, resets it to zero.
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// Each pass of the outer loop reads one argument after skipping blanks; text that is empty or all
// blanks gives no arguments.
std::vector<std::string> split_windows_command_line(std::string_view params) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < params.size() && blank(params[i])) ++i;
    if (i >= params.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < params.size()) {
      std::size_t slashes = 0;
      while (i < params.size() && params[i] == '\\') ++slashes, ++i;
      if (i < params.size() && params[i] == '"') {
        // Half of the backslashes survive before any mark; the parity then decides whether the
        // mark is literal or toggles the group.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';  // escaped mark
        } else if (quoted && i + 1 < params.size() && params[i + 1] == '"') {
          arg += '"';  // "" inside a group: a literal mark, the group goes on
          ++i;
        } else {
          // A pair of marks with nothing between, such as the "" that escape_setup_arg writes for
          // an empty argument, opens and closes a group and yields an empty argument.
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      // Backslashes not followed by a mark are kept as they are; an unclosed group runs to the end
      // of the text.
      if (i >= params.size() || (!quoted && blank(params[i]))) break;
      arg += params[i++];
    }
    out.push_back(std::move(arg));
  }
}

// The result is joined with the others inside the quoted LAUNCHAPPARGS value that
// build_install_command writes; an argument with no blank and no mark passes unchanged.
std::string escape_package_arg(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string s;
  for (char c : arg) {
    if (c == '"') {
      s += "\"\"\"\"";
    } else {
      s += c;
    }
  }
  auto eq = s.find('=');
  // A -name=value argument keeps its name outside the doubled marks, so -x=a b becomes -x=""a b"";
  // anything else is wrapped whole.
  if (s.starts_with('-') && eq != std::string::npos) {
    return s.substr(0, eq) + "=\"\"" + s.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + s + "\"\"";
}

InstallCommand build_install_command(PayloadKind kind, const std::filesystem::path& installer,
                                     const InstallInputs& inputs,
                                     const std::optional<std::string>& systemroot) {
  std::vector<std::string> program_args;
  if (!inputs.program_args.empty()) {
    // The first entry of program_args is skipped; an empty list gives no program arguments.
    program_args.assign(inputs.program_args.begin() + 1, inputs.program_args.end());
  }
  std::vector<std::string> params;
  if (kind == PayloadKind::InstallerPackage) {
    std::vector<std::string> escaped;
    for (const auto& a : program_args) escaped.push_back(escape_package_arg(a));
    params.push_back("/i");
    // Quoted when it holds a blank (a user name with a blank in the temporary folder's path),
    // otherwise the installer tool would take it for two arguments.
    auto path = installer.string();
    params.push_back(path.find_first_of(" \t") == std::string::npos ? path
                                                                    : escape_setup_arg(path));
    params.push_back(inputs.install_mode == InstallMode::Passive ? "/passive"
                     : inputs.install_mode == InstallMode::Quiet ? "/quiet"
                                                                 : "/qb+");
    params.push_back("/promptrestart");
    // installer_args are appended without escaping, so they must already be in command-line form.
    params.insert(params.end(), inputs.installer_args.begin(), inputs.installer_args.end());
    params.push_back("AUTOLAUNCHAPP=True");
    params.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    std::string tool = systemroot ? *systemroot + "\\System32\\msiexec.exe" : "msiexec.exe";
    return {tool, join(params), {}};
  }
  // Modes other than Passive and Quiet put no switches before /UPDATE.
  if (inputs.install_mode == InstallMode::Passive) params = {"/P", "/R"};
  if (inputs.install_mode == InstallMode::Quiet) params = {"/S", "/R"};
  params.push_back("/UPDATE");
  params.push_back("/ARGS");
  for (const auto& a : program_args) params.push_back(escape_setup_arg(a));
  params.insert(params.end(), inputs.installer_args.begin(), inputs.installer_args.end());
  // The folder stays empty here; prepare_install fills it in.
  return {installer.string(), join(params), {}};
}

}  // namespace updater
