#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/app.hpp"

#if QIM_SHELL_HAVE_OS
#include "os/os.hpp"
#else
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
extern char** environ;
#endif

namespace shell {

namespace {
#if QIM_SHELL_HAVE_OS
void start_again() {
  if (auto exe = os::current_exe()) {
    auto started = os::start_program(*exe, os::args());
    if (!started.ok())
      std::fprintf(stderr, "restart: cannot start %s: %s\n", exe->c_str(), started.error().c_str());
  } else {
    std::fprintf(stderr, "restart: the program's executable cannot be determined\n");
  }
}
[[noreturn]] void leave() {
  os::exit_process(0);
}
#else
void start_again() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "restart: the program's executable cannot be determined\n");
    return;
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  std::string path = exe.string();
  std::vector<char*> argv{path.data()};
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  pid_t pid;
  if (int e = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ))
    std::fprintf(stderr, "restart: cannot start %s (os error %d)\n", path.c_str(), e);
}
[[noreturn]] void leave() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
#endif
}  // namespace

void restart_app(const AppHandle&) {
  // Nothing of ours needs saving: the web engine writes its data as it goes. Start the new
  // instance first, then leave; a failed start still ends this one, as a restart was asked for.
  std::fflush(stdout);
  std::fflush(stderr);
  start_again();
  leave();
}

}  // namespace shell
