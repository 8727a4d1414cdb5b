/*
 * Helpers for the web view tests: temporary folders and files, file: and data: URLs for pages, a
 * filled-in ShellContext, and run_test_app, which builds a shell app from a command handler and a
 * setup hook, runs it until every window closes, and fails if the deadline passes first. Tests end
 * a run by closing their windows, often through answer_and_close. main either runs the tests or,
 * when QIM_SHELL_TEST_CHILD is set, hands over to child_main; run_child starts this same program
 * again with that variable set.
 */
#include "webkit_support.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace shell_test {

// The pid keeps test processes apart. The folder is emptied on every call, so a second call with
// the same name wipes what the first one wrote.
std::filesystem::path temp_folder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("qim-shell-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string file_url(const std::filesystem::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string s = uri;
  g_free(uri);
  return s;
}

std::string page_url(const std::string& name, const std::string& html) {
  auto dir = temp_folder(name);
  write_file(dir / "index.html", html);
  return file_url(dir / "index.html");
}

shell::SetupHook open_main(std::string url) {
  return [url](shell::AppHandle& app) -> common::Result<void> {
    auto w = shell::build_webview_window(shell::new_webview_window(app, "main", url));
    if (!w.ok()) return common::err(w.error());
    return {};
  };
}

// Base64 keeps every character of the HTML intact inside the URL, with no percent-escaping.
std::string data_url(const std::string& html) {
  char* b64 = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
  std::string s = std::string("data:text/html;base64,") + b64;
  g_free(b64);
  return s;
}

shell::ShellContext test_context() {
  shell::ShellContext c;
  c.product_name = "QIM test";
  c.version = "0.0.1";
  c.identifier = "qim.shell.test";
  c.default_window_icon.width = 32;
  c.default_window_icon.height = 32;
  // A 32x32 RGBA icon in which each pixel's first byte stays 0 and the other three are set.
  c.default_window_icon.rgba.assign(32 * 32 * 4, 0);
  for (std::size_t i = 0; i < c.default_window_icon.rgba.size(); i += 4) {
    c.default_window_icon.rgba[i + 1] = 0xd3;
    c.default_window_icon.rgba[i + 2] = 0xee;
    c.default_window_icon.rgba[i + 3] = 0xff;
  }
  // Refuses every call it is asked about, with the ACL text the bridge tests expect.
  c.page_call_check = [](const shell::PageCall& call) -> std::optional<std::string> {
    return "Command " + call.command + " not allowed by ACL";
  };
  return c;
}

void run_test_app(shell::CommandHandler handler, shell::SetupHook setup, int timeout_s,
                  shell::PageCallCheck command_check, shell::ShellContext context) {
  // Keep each test's web data out of the user's folders.
  static const auto data_home = temp_folder("xdg");
  // data_home is static, so one folder serves every run in the process.
  g_setenv("XDG_DATA_HOME", (data_home / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (data_home / "cache").c_str(), TRUE);
  auto builder = shell::new_app_builder();
  shell::set_command_handler(builder, std::move(handler));
  shell::set_setup_hook(builder, std::move(setup));
  shell::set_command_check(builder, std::move(command_check));
  auto app = shell::build_app(std::move(builder), std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();
  bool timed_out = false;
  // If the deadline passes, the callback sets timed_out and quits the GTK main loop, which makes
  // run_app return.
  guint timer = g_timeout_add_seconds(
      timeout_s,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  auto ran = shell::run_app(std::move(app.value()));
  // The timer is removed only if it has not fired; a fired timer has already removed itself by
  // returning G_SOURCE_REMOVE.
  if (!timed_out) g_source_remove(timer);
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_FALSE(timed_out) << "the windows did not all close in time";
}

void answer_and_close(shell::CommandRequest& req) {
  // The page gets a null answer before the window closes, so the call is not left unanswered.
  shell::resolve_command(req, nlohmann::json(nullptr));
  if (auto w = shell::get_webview_window(req.app, req.webview_label)) shell::destroy_window(*w);
}

ChildResult run_child(const std::string& mode, const std::vector<std::string>& args) {
  // Runs this same executable again, found through /proc/self/exe, with the given arguments.
  std::vector<std::string> argv_s{std::filesystem::read_symlink("/proc/self/exe").string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_environ_setenv(g_get_environ(), "QIM_SHELL_TEST_CHILD", mode.c_str(), TRUE);
  ChildResult r;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  // Standard output is discarded and standard error is kept. status is set only on a normal exit,
  // so a child killed by a signal leaves ChildResult's default.
  if (!g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &err, &wait_status, &error)) {
    ADD_FAILURE() << "cannot start the child: " << error->message;
    g_error_free(error);
  } else if (WIFEXITED(wait_status)) {
    r.status = WEXITSTATUS(wait_status);
  }
  if (err) r.err = err;
  g_free(err);
  g_strfreev(env);
  return r;
}

std::string xprop(const std::string& window_name, const std::string& properties) {
  // Standard error is merged in, so an error from xprop comes back as the output.
  std::string cmd = "xprop -name '" + window_name + "' " + properties + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace shell_test

int main(int argc, char** argv) {
  // A child started by run_child runs child_main instead of the tests.
  if (const char* mode = std::getenv("QIM_SHELL_TEST_CHILD"))
    return shell_test::child_main(mode, argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
