// The desktop session users have: a Wayland compositor with XWayland beside it, both named in the
// environment as such a session names them. The splash keeps its hints only as an X client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.hpp"

extern char** environ;

namespace {

using namespace e2e;

// A headless compositor with XWayland, for the length of a test.
struct Compositor {
  pid_t pid = -1;
  std::filesystem::path log;
  std::filesystem::path runtime_dir;
  ~Compositor() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!runtime_dir.empty()) std::filesystem::remove_all(runtime_dir, ignored);
  }
};

// Starts it with its socket `socket` in a runtime folder of its own (removed with it), its log at
// `wl.log`; gives the X display XWayland listens on ("" when it did not say within the time).
std::string start_compositor(Compositor& wl, const std::string& socket) {
  // A socket's path has a short bound: the folder is under /tmp, not the build folder.
  char runtime_template[] = "/tmp/qim-e2e-wl-XXXXXX";
  if (!::mkdtemp(runtime_template)) return "";
  wl.runtime_dir = runtime_template;
  // Everything the child needs is made before the fork: this process runs threads.
  std::vector<std::string> args{"weston",        "--backend=headless-backend.so",
                                "--xwayland",    "--socket=" + socket,
                                "--idle-time=0", "--log=" + wl.log.string()};
  std::vector<std::string> env{"XDG_RUNTIME_DIR=" + wl.runtime_dir.string()};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") &&
        !v.starts_with("XDG_RUNTIME_DIR="))
      env.emplace_back(v);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  wl.pid = ::fork();
  if (wl.pid == 0) {
    ::execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  static const std::regex listening(R"(xserver listening on display (:\d+))");
  std::string display;
  wait_until(
      [&] {
        std::smatch m;
        std::string text = read_file(wl.log);
        if (std::regex_search(text, m, listening)) display = m[1];
        return !display.empty() && std::filesystem::exists(wl.runtime_dir / socket);
      },
      10s);
  return display;
}

// A Wayland session with XWayland: the client is an X client there, so the splash is a window of
// the X display with its size and its frameless hint. (The compositor's own X window manager
// keeps no keep-above or skip-taskbar state, as desktop ones do; the tests on Xvfb check those.)
TEST(Session, OnWaylandWithXWaylandTheSplashIsAWindowOfTheXDisplay) {
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  auto dir = fresh_dir("client");
  Compositor wl;
  wl.log = dir / "weston.log";
  std::string x_display = start_compositor(wl, "wayland-qim");
  ASSERT_FALSE(x_display.empty()) << read_file(wl.log);

  Client c = start_client({.working_dir = dir,
                           .env = {"XDG_RUNTIME_DIR=" + wl.runtime_dir.string(),
                                   "WAYLAND_DISPLAY=wayland-qim", "DISPLAY=" + x_display}});
  // The X helpers ask the display of this process.
  std::string own_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", x_display.c_str(), 1);
  auto splash = wait_x_window(client_pid(c), "QIM", 400, 280, 20s);
  std::string props = splash ? xprop(splash->id) : "";
  ::setenv("DISPLAY", own_display.c_str(), 1);
  ASSERT_TRUE(splash) << "no splash on XWayland's display " << x_display << "\n"
                      << client_stderr(c);
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << props;
  EXPECT_TRUE(wait_stderr(c, "Main page loaded successfully", 20s)) << client_stderr(c);
}

// Without an X display the client is a Wayland client, and still starts and loads the service.
TEST(Session, OnWaylandAloneTheClientStartsAsAWaylandClient) {
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page("await report('arrived', await call('get_version'));"));
  auto dir = fresh_dir("client");
  Compositor wl;
  wl.log = dir / "weston.log";
  ASSERT_FALSE(start_compositor(wl, "wayland-qim").empty()) << read_file(wl.log);

  Client c = start_client({.working_dir = dir,
                           .env = {"XDG_RUNTIME_DIR=" + wl.runtime_dir.string(),
                                   "WAYLAND_DISPLAY=wayland-qim", "DISPLAY"}});
  auto got = wait_report(svc, "arrived", 30s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_EQ(*got, answer_value("0.1.39"));
  EXPECT_TRUE(x_windows(client_pid(c), "QIM").empty());
}

}  // namespace
