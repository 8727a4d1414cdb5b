#include "vault/tests/support.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vault_test {
namespace {

void install_filter(std::vector<sock_filter> program) {
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    throw std::runtime_error("cannot install a system-call filter");
  }
}

}  // namespace

TempDir::TempDir(const stdfs::path& base) {
  std::string pattern = (base / "vault-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

void put_file(const stdfs::path& path, const std::string& content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string file_content(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(stdfs::symlink_status(dir))) return out;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const auto rel = stdfs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = file_content(it->path());
    }
  }
  return out;
}

std::set<std::string> raw_names(const stdfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void age_by_an_hour(const stdfs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot age " + path.string());
  }
}

void watch_from_thread(Bounds bounds, int fd) {
  const auto start = std::chrono::steady_clock::now();
  std::thread([=] {
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      long size = 0, resident = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
      }
      std::string why;
      if (resident * page > bounds.rss_mib << 20) {
        why = "grew past " + std::to_string(bounds.rss_mib) + " MiB";
      } else if (std::chrono::steady_clock::now() - start >
                 std::chrono::milliseconds(bounds.millis)) {
        why = "still running after " + std::to_string(bounds.millis) + " ms";
      }
      if (!why.empty()) {
        (void)!write(fd, why.data(), why.size());
        _exit(0);
      }
    }
  }).detach();
}

const char* to_string(Temps temps) {
  switch (temps) {
    case Temps::unnamed:
      return "unnamed";
    case Temps::named:
      return "named";
    case Temps::unnamed_without_proc:
      return "unnamed without /proc";
  }
  return "?";
}

void use_temps(Temps temps) {
  // openat's flags are its third argument; the flag's bit lies in the argument's low word.
  constexpr unsigned kFlagsLow =
      offsetof(seccomp_data, args[2]) + (std::endian::native == std::endian::big ? 4 : 0);
  if (temps == Temps::named) {
    install_filter({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
  } else if (temps == Temps::unnamed_without_proc) {
    // Without /proc, and without the privilege to name a file by its descriptor.
    install_filter({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
  }
}

void kill_at_syscalls(const std::vector<long>& numbers) {
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (long nr : numbers) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  install_filter(std::move(program));
}

std::vector<long> rename_syscalls() {
#ifdef __NR_rename
  return {__NR_rename, __NR_renameat, __NR_renameat2};
#else
  return {__NR_renameat, __NR_renameat2};
#endif
}

std::vector<long> link_syscalls() {
#ifdef __NR_link
  return {__NR_link, __NR_linkat};
#else
  return {__NR_linkat};
#endif
}

}  // namespace vault_test
