// Paths of the build, bounded waits and the X server's view of the client's windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e.hpp"

namespace e2e {

// Each value is a QIM_E2E_* macro supplied by the build.
std::string service_origin() {
  return QIM_E2E_SERVICE_ORIGIN;
}
std::string instance_origin() {
  return QIM_E2E_INSTANCE_ORIGIN;
}
std::string youtube_origin() {
  return QIM_E2E_YOUTUBE_ORIGIN;
}
std::filesystem::path pki_dir() {
  return QIM_E2E_PKI_DIR;
}
std::filesystem::path client_binary() {
  return QIM_E2E_CLIENT;
}
std::filesystem::path driver_binary() {
  return QIM_E2E_DRIVER;
}

// Outside a running test the folder is named "e2e". remove_all first clears what an earlier
// process with the same pid left behind.
std::filesystem::path fresh_dir(const std::string& name) {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
  // One folder per process too, so copies of a test can run side by side.
  auto dir =
      std::filesystem::path(QIM_E2E_WORK_DIR) / test / (name + "." + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// done is called at least once, even with a zero timeout. After the deadline it is called no more.
bool wait_until(const std::function<bool()>& done, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Standard error is thrown away and the command goes through the shell unquoted. If popen fails
// the result is "".
std::string run_capture(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> p(popen((command + " 2>/dev/null").c_str(), "r"),
                                             pclose);
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}

std::string xprop(const std::string& id) {
  return run_capture("xprop -id " + id);
}

namespace {

int window_pid(const std::string& id) {
  static const std::regex pid_re(R"(_NET_WM_PID\(CARDINAL\) = (\d+))");
  std::smatch m;
  std::string props = run_capture("xprop -id " + id + " _NET_WM_PID");
  // -1 when the window has no _NET_WM_PID or xprop fails, which no process id matches.
  return std::regex_search(props, m, pid_re) ? std::stoi(m[1]) : -1;
}

}  // namespace

// Only direct children of the root are listed, and the title must match exactly. Each one that
// matches costs one xprop call and one xwininfo call, made in that order.
std::vector<XWindow> x_windows(int pid, const std::string& title) {
  // Lines of `xwininfo -root -children`: 0x1e00003 "QIM": ("qim-desktop" "Qim-desktop")  400x280+..
  static const std::regex line_re(R"re(^\s*(0x[0-9a-f]+) "([^"]*)": \(.*\)\s+(\d+)x(\d+)\+)re");
  std::vector<XWindow> out;
  std::istringstream lines(run_capture("xwininfo -root -children"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Group 2 is the quoted title, and groups 3 and 4 are the width and height from the
    // WIDTHxHEIGHT+X+Y geometry.
    if (!std::regex_search(line, m, line_re) || m[2] != title) continue;
    XWindow w{m[1], m[2], std::stoi(m[3]), std::stoi(m[4]), false};
    if (window_pid(w.id) != pid) continue;
    w.viewable =
        run_capture("xwininfo -id " + w.id).find("Map State: IsViewable") != std::string::npos;
    out.push_back(w);
  }
  return out;
}

std::optional<XWindow> x_window(int pid, const std::string& title, int width, int height) {
  for (const auto& w : x_windows(pid, title))
    if (w.width == width && w.height == height) return w;
  return std::nullopt;
}

std::optional<XWindow> wait_x_window(int pid, const std::string& title, int width, int height,
                                     Millis timeout) {
  std::optional<XWindow> found;
  wait_until(
      [&] {
        found = x_window(pid, title, width, height);
        return found && found->viewable;
      },
      timeout);
  // A window that was found but was still unmapped at the deadline counts as not found.
  if (found && !found->viewable) found.reset();
  return found;
}

bool wait_main_window_shown(int pid, Millis timeout) {
  return wait_until(
      [&] {
        auto m = x_window(pid, "QIM", 1280, 800);
        // Shown means the 1280x800 QIM window is viewable and no 400x280 QIM window of the pid
        // remains, mapped or not.
        return m && m->viewable && !x_window(pid, "QIM", 400, 280);
      },
      timeout);
}

namespace {
struct ProcStat {
  std::string comm;
  int ppid = 0;
  unsigned long long start = 0;
};

std::optional<ProcStat> proc_stat(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // comm may hold spaces and parentheses, so the last ')' ends it. The fields start two characters
  // later, at the state.
  auto open = stat.find('('), close = stat.rfind(')');
  // A process that exits during the scan leaves an empty read and is skipped.
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // From the state on: ppid is the 2nd, the start time the 20th.
  if (fields.size() < 20) return std::nullopt;
  // fields[1] is ppid and fields[19] is starttime, in clock ticks since boot.
  return ProcStat{stat.substr(open + 1, close - open - 1), std::stoi(fields[1]),
                  std::stoull(fields[19])};
}
}  // namespace

std::vector<int> web_processes(int client) {
  std::map<int, ProcStat> all;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto st = proc_stat(e.path())) all.emplace(std::stoi(name), *st);
  }
  auto descends = [&](int pid) {
    // Walks at most 16 parents, giving up at pid 1 or at a pid missing from the snapshot.
    for (int hops = 0; hops < 16 && pid > 1; ++hops) {
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.ppid;
      if (pid == client) return true;
    }
    return false;
  };
  std::vector<std::pair<unsigned long long, int>> found;  // start time, pid
  for (const auto& [pid, st] : all)
    // comm is cut to 15 characters
    if (st.comm == "WebKitWebProces" && descends(pid)) found.emplace_back(st.start, pid);
  // Pairs sort by start time and then by pid, which gives oldest first.
  std::sort(found.begin(), found.end());
  std::vector<int> pids;
  for (const auto& f : found) pids.push_back(f.second);
  return pids;
}

bool screenshot(const std::filesystem::path& path) {
  // True only when the command exits with 0.
  return std::system(("import -window root '" + path.string() + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace e2e
