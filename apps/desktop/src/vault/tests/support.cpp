/*
 * Provides the helpers behind the vault tests: temporary folders, byte-exact file reading and
 * writing, tree snapshots, and system-call filters that change how a child process behaves. Every
 * filter goes through seccomp. filter_of builds a program that matches a list of call numbers, and
 * install_filter loads it for the calling thread. before_syscalls instead hands matched calls to a
 * supervising thread, which runs a callback and then lets each call go on. watch_from_thread and
 * make_deep_tree support children that must be bounded in time and memory or must work below any
 * path length.
 */
#include "vault/tests/support.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vault_test {
namespace {

// PR_SET_NO_NEW_PRIVS must come first, because the kernel refuses a filter from an unprivileged
// process without it; the kernel copies the program, so the vector may die afterwards.
void install_filter(std::vector<sock_filter> program) {
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    throw std::runtime_error("cannot install a system-call filter");
  }
}

// A filter giving `action` for each of `numbers` and letting every other call through.
std::vector<sock_filter> filter_of(const std::vector<long>& numbers, unsigned action) {
  // Loads the call number once; each pair then jumps 0 to return `action` on a match, or skips 1
  // to the next test. For example, two numbers give 1+2*2+1 = 6 instructions.
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (long nr : numbers) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

// Answers each call the listener holds, once `before` has run, by letting it go on.
void supervise(int listener, const std::function<void(const seccomp_data&)>& before) {
  // The kernel's structures may be larger than this header's, so each buffer takes the larger
  // size. If the query fails, supervision never starts.
  seccomp_notif_sizes sizes{};
  if (syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
  std::vector<char> request(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> response(
      std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  auto* req = reinterpret_cast<seccomp_notif*>(request.data());
  auto* resp = reinterpret_cast<seccomp_notif_resp*>(response.data());
  for (;;) {
    std::fill(request.begin(), request.end(), 0);
    // Only EINTR is retried; any other failure, such as a closed listener, ends the loop.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    before(req->data);
    std::fill(response.begin(), response.end(), 0);
    resp->id = req->id;
    // The id ties the answer to its request, and FLAG_CONTINUE makes the kernel run the call as it
    // would have, after `before` has changed whatever it changes.
    resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
  }
}

}  // namespace

// mkdtemp fills in the XXXXXX inside the buffer it is given, so `pattern` becomes the folder's
// name.
TempDir::TempDir(const stdfs::path& base) {
  std::string pattern = (base / "vault-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing. If remove_all cannot reach a tree
  // deeper than a path can name, the folder is still there and the descriptor walk takes over,
  // with its failure swallowed.
  stdfs::remove_all(dir, ec);
  // A tree deeper than a path can name is left to a walk by descriptors.
  if (stdfs::exists(stdfs::symlink_status(dir, ec))) {
    try {
      remove_any_tree(dir);
    } catch (const std::exception&) {
    }
  }
}

stdfs::path memory_dir() {
  std::error_code ec;
  // /dev/shm is used only when it is a folder and writable; otherwise the system's temporary
  // folder is used.
  if (stdfs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return stdfs::temp_directory_path();
}

void put_file(const stdfs::path& path, const std::string& content) {
  // Missing parent folders are made, and binary with trunc replaces any old content byte for byte.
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
  // symlink_status counts a dangling link as present; a missing folder gives an empty map.
  if (!stdfs::exists(stdfs::symlink_status(dir))) return out;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    // The iterator does not follow links by default, so each link is recorded by its target text
    // and is not walked.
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
  // UTIME_OMIT leaves the access time; the modification time becomes now minus 3600 s, and
  // AT_SYMLINK_NOFOLLOW sets it on a link itself.
  const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot age " + path.string());
  }
}

namespace {

long resident_pages() {
  // The second field of statm is the resident page count; it reads as 0 when the file is
  // unreadable.
  long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident;
}

}  // namespace

void watch_from_thread(Bounds bounds, int fd) {
  const auto start = std::chrono::steady_clock::now();
  // What the child holds from its parent (more under a sanitizer, which keeps freed memory) is
  // not the child's own growth.
  const long at_start = resident_pages();
  std::thread([=] {
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const long resident = resident_pages();
      std::string why;
      // Shifting by 20 turns MiB into bytes. For example, rss_mib 64 is 67108864 bytes, which with
      // 4096-byte pages is first exceeded at 16385 pages of growth.
      if ((resident - at_start) * page > bounds.rss_mib << 20) {
        why = "grew past " + std::to_string(bounds.rss_mib) + " MiB";
      } else if (std::chrono::steady_clock::now() - start >
                 std::chrono::milliseconds(bounds.millis)) {
        why = "still running after " + std::to_string(bounds.millis) + " ms";
      }
      // The reason goes down the pipe and the exit is normal, so in_child gives back this text
      // rather than a signal.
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
    // An openat whose flags carry O_TMPFILE's own bit gets EOPNOTSUPP. O_DIRECTORY is masked out
    // because plain folder opens carry it too. Any other call jumps 3 ahead to allow.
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
  // The first matched call ends the whole process by signal, which in_child reports as "killed by
  // signal N".
  install_filter(filter_of(numbers, SECCOMP_RET_KILL_PROCESS));
}

void before_syscalls(const std::vector<long>& numbers,
                     std::function<void(const seccomp_data&)> before) {
  // The supervising thread is made first, so the filter, which only threads made after it
  // inherit, never holds up its own calls.
  std::promise<int> listener;
  // The thread waits on the future until the listener descriptor exists. It was made before the
  // filter, so its own calls are never held.
  std::thread([fd = listener.get_future(), before = std::move(before)]() mutable {
    supervise(fd.get(), before);
  }).detach();
  std::vector<sock_filter> program = filter_of(numbers, SECCOMP_RET_USER_NOTIF);
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) throw std::runtime_error("no_new_privs");
  // Only the seccomp call, not prctl, can return the listener descriptor that NEW_LISTENER asks
  // for.
  const long fd =
      syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog);
  if (fd < 0) throw std::runtime_error("cannot install a supervised system-call filter");
  listener.set_value(static_cast<int>(fd));
}

// The older calls exist only on some architectures, so each list names them only where they are
// defined.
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

std::vector<long> unlink_syscalls() {
#ifdef __NR_unlink
  return {__NR_unlink, __NR_unlinkat, __NR_rmdir};
#else
  return {__NR_unlinkat};
#endif
}

void make_deep_tree(const stdfs::path& dir, int depth, const std::string& name,
                    const std::vector<std::string>& leaves) {
  stdfs::create_directories(dir);
  // Each level is made and opened relative to the descriptor of the one above, so no path ever
  // grows with the depth. An existing folder (EEXIST) is reused, and the previous descriptor is
  // closed at each step.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    const int below = mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST
                          ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : -1;
    close(fd);
    fd = below;
  }
  if (fd < 0) throw std::runtime_error("cannot make the deep tree in " + dir.string());
  for (const std::string& leaf : leaves) {
    // Each leaf holds its own name as content, and the folder descriptor is closed before a failed
    // write throws.
    const int file = openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        file >= 0 && write(file, leaf.data(), leaf.size()) == static_cast<ssize_t>(leaf.size());
    if (file >= 0) close(file);
    if (!written) {
      close(fd);
      throw std::runtime_error("cannot write the deep tree's leaf " + leaf);
    }
  }
  close(fd);
}

void remove_any_tree(const stdfs::path& dir) {
  // rm walks by descriptors, at any depth.
  const std::string command = "rm -rf -- '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot remove " + dir.string());
}

}  // namespace vault_test
