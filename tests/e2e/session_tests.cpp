// The desktop session users have: a Wayland compositor with XWayland beside it, both named in the
// environment as such a session names them. The splash keeps its hints only as an X client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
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
// The window of the display `display` titled `title` with that size, of the process `pid`, at
// any depth of the tree: the compositor's window manager puts each window into a frame of its own.
std::optional<std::string> find_window(const std::string& display, int pid,
                                       const std::string& title, int width, int height) {
  static const std::regex line_re(R"re(^\s*(0x[0-9a-f]+) "([^"]*)": \(.*\)\s+(\d+)x(\d+)\+)re");
  static const std::regex pid_re(R"(_NET_WM_PID\(CARDINAL\) = (\d+))");
  const std::string on = "DISPLAY=" + display + " ";
  std::istringstream lines(run_capture(on + "xwininfo -root -tree"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re) || m[2] != title || std::stoi(m[3]) != width ||
        std::stoi(m[4]) != height)
      continue;
    const std::string id = m[1];
    std::string props = run_capture(on + "xprop -id " + id + " _NET_WM_PID");
    if (std::regex_search(props, m, pid_re) && std::stoi(m[1]) == pid) return id;
  }
  return std::nullopt;
}

TEST(Session, OnWaylandWithXWaylandTheSplashIsAWindowOfTheXDisplay) {
  Service svc = start_service();
  // The first document waits until the splash has been looked at: it closes once the page loads.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  route(svc, "/app", [released](const Request&) {
    released.wait_for(20s);
    return Response{200, "<html><body>app</body></html>"};
  });
  auto dir = fresh_dir("client");
  Compositor wl;
  wl.log = dir / "weston.log";
  std::string x_display = start_compositor(wl, "wayland-qim");
  ASSERT_FALSE(x_display.empty()) << read_file(wl.log);

  Client c = start_client({.working_dir = dir,
                           .env = {"XDG_RUNTIME_DIR=" + wl.runtime_dir.string(),
                                   "WAYLAND_DISPLAY=wayland-qim", "DISPLAY=" + x_display}});
  std::optional<std::string> splash;
  wait_until(
      [&] { return (splash = find_window(x_display, client_pid(c), "QIM", 400, 280)).has_value(); },
      20s);
  std::string props = splash ? run_capture("DISPLAY=" + x_display + " xprop -id " + *splash) : "";
  release->set_value();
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
