// The client process: started in a process group of its own, standard error collected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "e2e.hpp"

// The harness's own environment, copied below into the client's after dropping what the harness
// sets itself.
extern char** environ;

namespace e2e {

// Shared by every copy of a Client handle, so the destructor runs when the last copy goes. The
// reader thread appends to err and arrivals under lock, and readers take the same lock.
struct ClientImpl {
  pid_t pid = -1;
  std::thread reader;
  std::mutex lock;
  std::string err;
  // When each read of standard error arrived: the length of `err` after it, and the time.
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals;
  // Set once wait_exit has reaped the child; it holds the exit code, or 128 + signal.
  std::optional<int> status;
  ~ClientImpl() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);  // the group: the client and whatever it started
      // A set status means the child was already reaped and must not be waited on again.
      if (!status) ::waitpid(pid, nullptr, 0);
    }
    // The kill closed the group's copies of the pipe's write end, so the reader's read ends and
    // the join can return.
    if (reader.joinable()) reader.join();
  }
};

Client start_client(ClientOptions o) {
  auto impl = std::make_shared<ClientImpl>();
  namespace fs = std::filesystem;
  fs::path home = o.working_dir / "home";
  for (auto sub : {"", "/.local/share", "/.cache", "/.config", "/run"})
    fs::create_directories(home.string() + sub);
  // XDG_RUNTIME_DIR must be owned by the user and have mode 0700 under the XDG base directory
  // spec.
  fs::permissions(home / "run", fs::perms::owner_all);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    // The test service is reached directly, never through a proxy of the machine.
    std::string name(v.substr(0, v.find('=')));
    for (auto& ch : name) ch = std::tolower(static_cast<unsigned char>(ch));
    // The name is lowered first, so http_proxy and HTTPS_PROXY are both dropped.
    if (name.ends_with("_proxy")) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  env.push_back("NO_AT_BRIDGE=1");
  for (const auto& extra : o.env) {
    const bool set = extra.find('=') != std::string::npos;
    // The name keeps its "=", so that "FOO" removes FOO=... but leaves FOOBAR=... in place.
    const std::string name = set ? extra.substr(0, extra.find('=') + 1) : extra + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    if (set) env.push_back(extra);
  }

  // The wrapper's words come first, so argv[0] is the wrapper when one is given.
  std::vector<std::string> argv_s = o.wrapper;
  argv_s.push_back(o.binary.string());
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  // These point into argv_s and env, which stay alive until exec. Both arrays end in nullptr, as
  // execvpe requires.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  // With O_CLOEXEC, only the copy that dup2 puts on fd 2 survives exec. The reader therefore sees
  // end of file once the client's processes have closed it.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {impl};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], 2);
    // Standard input and output go to /dev/null, so only standard error is collected.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    // 126 and 127 follow the shell's codes for a command that cannot run and one not found.
    if (::chdir(o.working_dir.c_str()) != 0) _exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());  // a wrapper is found on PATH
    _exit(127);
  }
  ::close(fds[1]);
  // pid stays -1, so the destructor neither kills nor waits.
  if (pid < 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {impl};
  }
  ::setpgid(pid, pid);
  impl->pid = pid;
  // A shared_ptr captured here would keep the impl alive until the thread ends, and the thread
  // ends only after the destructor's kill. The destructor joins the thread, so raw outlives it.
  ClientImpl* raw = impl.get();
  impl->reader = std::thread([raw, fd = fds[0]] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      auto now = std::chrono::steady_clock::now();
      std::lock_guard hold(raw->lock);
      raw->err.append(buf, n);
      raw->arrivals.emplace_back(raw->err.size(), now);
    }
    ::close(fd);
  });
  return {impl};
}

int client_pid(const Client& c) {
  return c.impl->pid;
}

std::string client_stderr(const Client& c) {
  std::lock_guard hold(c.impl->lock);
  return c.impl->err;
}

// Example: reads of 10 and then 25 bytes record (10,t1) and (35,t2). A text found at 8 with length
// 5 ends at 13, so the answer is t2.
std::optional<std::chrono::steady_clock::time_point> stderr_arrival(const Client& c,
                                                                    const std::string& text) {
  std::lock_guard hold(c.impl->lock);
  auto at = c.impl->err.find(text);
  if (at == std::string::npos) return std::nullopt;
  for (const auto& [end, time] : c.impl->arrivals)
    if (end >= at + text.size()) return time;
  return std::nullopt;
}

bool wait_stderr(const Client& c, const std::string& text, Millis timeout) {
  return wait_until([&] { return client_stderr(c).find(text) != std::string::npos; }, timeout);
}

std::optional<int> wait_exit(const Client& c, Millis timeout) {
  auto& i = *c.impl;
  wait_until(
      [&] {
        if (i.status) return true;
        int st = 0;
        if (::waitpid(i.pid, &st, WNOHANG) == i.pid)
          i.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return i.status.has_value();
      },
      timeout);
  return i.status;
}

// Kills the group without reaping it; wait_exit or the destructor does the reaping.
void kill_client(const Client& c) {
  if (c.impl->pid > 0) ::kill(-c.impl->pid, SIGKILL);
}

}  // namespace e2e
