// Helpers for the tests that drive real windows and web views (run under Xvfb).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace shell_test {

// A fresh folder under the build's temporary folder.
std::filesystem::path temp_folder(const std::string& name);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string file_url(const std::filesystem::path& path);
std::string data_url(const std::string& html);
// The address of a page `html` written as index.html in a fresh folder `name`.
std::string page_url(const std::string& name, const std::string& html);

// A setup that opens the main window on `url`.
shell::SetupHook open_main(std::string url);

// A context for tests: refuses every plugin call the way the program's empty tables do.
shell::ShellContext test_context();

// Builds the application with `handler`, `setup`, `command_check` and `context`, runs its loop
// (failing the test after `timeout_s`) and returns when the last window has closed.
void run_test_app(shell::CommandHandler handler, shell::SetupHook setup, int timeout_s = 40,
                  shell::PageCallCheck command_check = {},
                  shell::ShellContext context = test_context());

// Answers the test page's last call and closes its window, which ends the test's loop.
void answer_and_close(shell::CommandRequest& req);

// Runs this test program again as a child in `mode` with `args`; gives its exit status and
// standard error.
struct ChildResult {
  int status = -1;
  std::string err;
};
ChildResult run_child(const std::string& mode, const std::vector<std::string>& args);

// Moves the pointer onto the middle of the widget's window and clicks `button` there (3: the
// right one), as the user would.
void click_middle(GtkWidget* widget, unsigned button);

// The text xprop prints for the named window's properties.
std::string xprop(const std::string& window_name, const std::string& properties);

// Child modes, dispatched by main().
int child_main(const std::string& mode, int argc, char** argv);

}  // namespace shell_test
