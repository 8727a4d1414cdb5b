#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "os/errors.hpp"
#include "os/processes.hpp"

extern char** environ;

namespace os {
namespace {

// RAII for the spawn attribute records.
struct SpawnAttr {
  posix_spawnattr_t value;
  int rc = posix_spawnattr_init(&value);
  ~SpawnAttr() {
    if (rc == 0) posix_spawnattr_destroy(&value);
  }
};
struct SpawnActions {
  posix_spawn_file_actions_t value;
  int rc = posix_spawn_file_actions_init(&value);
  ~SpawnActions() {
    if (rc == 0) posix_spawn_file_actions_destroy(&value);
  }
};

int set_up(SpawnAttr& attr, SpawnActions& actions) {
  if (attr.rc != 0) return attr.rc;
  if (actions.rc != 0) return actions.rc;
  // Descriptors opened without close-on-exec by this process or its libraries stay here.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) return rc;
  // Masks and ignored signals of this process (a runtime's worker, a library that ignores SIGPIPE)
  // are not the child's business.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = posix_spawnattr_setsigmask(&attr.value, &none); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&attr.value, &all); rc != 0) return rc;
  // A session of its own: the child is not ended with this process's terminal or job.
  return posix_spawnattr_setflags(
      &attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

}  // namespace

common::Result<void> start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args) {
  SpawnAttr attr;
  SpawnActions actions;
  if (int rc = set_up(attr, actions); rc != 0) return common::err(os_error_text(rc));

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp uses a path with "/" as it is and looks a bare name up in PATH; the exec's own
  // failure (missing file, no permission) comes back here.
  const int rc =
      posix_spawnp(&pid, path.c_str(), &actions.value, &attr.value, argv.data(), environ);
  if (rc != 0) return common::err(os_error_text(rc));

  // Reap the child when it ends so a long-running caller collects no zombies; the thread holds
  // nothing else and dies with the process.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child runs all the same, only its exit status lingers.
  }
  return {};
}

}  // namespace os
