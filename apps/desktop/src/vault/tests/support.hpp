// Fixtures of the vault tests: a temporary profile folder and small file helpers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <linux/seccomp.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vault_test {

namespace stdfs = std::filesystem;

// A fresh folder below `base`, removed with everything in it at the end of the test.
struct TempDir {
  stdfs::path dir;
  explicit TempDir(const stdfs::path& base = stdfs::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Where tests with large or many files go: a folder in memory when there is one, so that they
// cost no disk time (what they try is never the disk).
stdfs::path memory_dir();

// A profile folder with the vault's place in it; the vault folder itself is not made.
struct Vault {
  TempDir tmp;
  stdfs::path dir = tmp.dir / "QIM" / "vault";
  Vault() = default;
  explicit Vault(const stdfs::path& base) : tmp(base) {}
};

void put_file(const stdfs::path& path, const std::string& content);
std::string file_content(const stdfs::path& path);

// Every entry below `dir` (links not followed): relative path -> "dir", "link:<target>" or the
// file's content. Two equal snapshots mean nothing was touched.
std::map<std::string, std::string> snapshot(const stdfs::path& dir);

// The raw names in a folder, hidden ones included.
std::set<std::string> raw_names(const stdfs::path& dir);

// Sets the entry's modification time an hour back, without following a link.
void age_by_an_hour(const stdfs::path& path);

// How a writer gets its temporary file: unnamed; named from the start, as on a file system
// without unnamed files; unnamed but then unable to name it, as without /proc.
enum class Temps { unnamed, named, unnamed_without_proc };
const char* to_string(Temps temps);
// Makes the calling process write as `temps` says from now on. For child processes only: it
// cannot be undone.
void use_temps(Temps temps);
// In the calling process from now on, the first of these system calls kills the process.
void kill_at_syscalls(const std::vector<long>& numbers);
// The system calls that rename a file, and those that give a file another name (link).
std::vector<long> rename_syscalls();
std::vector<long> link_syscalls();
// Those that remove a name (a file's or an empty folder's).
std::vector<long> unlink_syscalls();
// In the calling thread from now on, each of these system calls waits while `before` runs on a
// thread of its own (which may change the file system), then goes on as it would have. For child
// processes only: it cannot be undone.
void before_syscalls(const std::vector<long>& numbers,
                     std::function<void(const seccomp_data&)> before);

// A chain of `depth` folders named `name`, one in the other, below `dir` (made when missing), each
// made from the one above it as another program could, deeper than any path the system takes;
// the deepest holds the files `leaves`, each with its name as content.
void make_deep_tree(const stdfs::path& dir, int depth, const std::string& name,
                    const std::vector<std::string>& leaves);
// Removes `dir` with everything in it, however deep.
void remove_any_tree(const stdfs::path& dir);

// Limits for a child that might block or grow without end.
struct Bounds {
  int millis;
  long rss_mib;
};
// In the calling process, a thread that writes why to `fd` and ends the process once it has run
// `bounds.millis` or holds more than `bounds.rss_mib` resident beyond what it held at the start.
void watch_from_thread(Bounds bounds, int fd);

// Runs `body` in a child process and gives back the text it returned, or "killed by signal N"
// when the child did not finish. With bounds, a child past them gives "still running after N ms"
// or "grew past N MiB".
template <class F>
std::string in_child(F body, std::optional<Bounds> bounds = std::nullopt) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (bounds) watch_from_thread(*bounds, fds[1]);
    std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

}  // namespace vault_test
