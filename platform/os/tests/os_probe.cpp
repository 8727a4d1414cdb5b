// Started by the tests to report what a child process sees.
//   report OUT ARG...          write pid, ppid, session, open descriptors, signal state, an
//                              environment mark and os::args() to OUT
//   report-init OUT ARG...     the same after os::init_args
//   orphan OUT                 start "report-after-parent OUT PID" detached, then exit at once
//   report-after-parent OUT P  wait until process P is no longer the parent, then report
//   exe-after OUT              signal readiness with OUT.ready, wait for OUT.go, report current_exe
//   exit CODE                  write to buffered stdout and std::cout, then os::exit_process(CODE)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "os/processes.hpp"

namespace {

void wait_for(bool (*done)(const void*), const void* arg) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done(arg) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string open_fds() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
    out += (out.empty() ? "" : ",") + std::string(e->d_name);
  }
  closedir(dir);
  return out;
}

int count_signals(bool blocked) {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int n = 0;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction act {};
    if (blocked ? sigismember(&mask, s) == 1
                : (sigaction(s, nullptr, &act) == 0 && act.sa_handler == SIG_IGN)) {
      ++n;
    }
  }
  return n;
}

// NUL-separated "key=value" records, written whole under a temporary name and then renamed.
void write_report(const std::string& out, const std::vector<std::string>& extra) {
  std::vector<std::string> recs = {
      "pid=" + std::to_string(getpid()),
      "ppid=" + std::to_string(getppid()),
      "sid=" + std::to_string(getsid(0)),
      "fds=" + open_fds(),
      "blocked=" + std::to_string(count_signals(true)),
      "ignored=" + std::to_string(count_signals(false)),
  };
  if (const char* mark = std::getenv("OS_PROBE_MARK")) recs.push_back(std::string("mark=") + mark);
  for (const auto& a : os::args()) recs.push_back("arg=" + a);
  recs.insert(recs.end(), extra.begin(), extra.end());
  {
    std::ofstream f(out + ".part", std::ios::binary);
    for (const auto& r : recs) f << r << '\0';
  }
  std::filesystem::rename(out + ".part", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1], out = argv[2];
  if (mode == "report") {
    write_report(out, {});
  } else if (mode == "report-init") {
    os::init_args(argc, argv);
    write_report(out, {});
  } else if (mode == "orphan") {
    auto started = os::start_program(
        argv[0], {"report-after-parent", out, std::to_string(static_cast<long>(getpid()))});
    if (!started.ok()) std::fprintf(stderr, "%s\n", started.error().c_str());
    os::exit_process(started.ok() ? 0 : 1);
  } else if (mode == "report-after-parent") {
    static pid_t parent = static_cast<pid_t>(std::atol(argv[3]));
    wait_for([](const void*) { return getppid() != parent; }, nullptr);
    write_report(out, {});
  } else if (mode == "exe-after") {
    { std::ofstream(out + ".ready") << "ready"; }
    const std::string go = out + ".go";
    wait_for(
        [](const void* p) { return std::filesystem::exists(*static_cast<const std::string*>(p)); },
        &go);
    const auto exe = os::current_exe();
    write_report(out, {"exe=" + (exe ? exe->string() : std::string("none"))});
  } else if (mode == "exit") {
    std::atexit([] { std::fputs("atexit-ran", stdout); });
    std::ios::sync_with_stdio(false);
    std::cout << "cout-data ";
    std::fputs("stdio-data", stdout);
    os::exit_process(std::atoi(argv[2]));
  } else {
    return 2;
  }
  return 0;
}
