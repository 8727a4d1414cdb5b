#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fd.hpp"
#include "os/files.hpp"

namespace os {
namespace {

namespace stdfs = std::filesystem;
using detail::os_err;
using detail::UniqueFd;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kNameAttempts = 16;
// Temporary files have one hidden name of fixed length, whatever the target is called: the dot
// keeps them out of the listing, and the length fits every folder beside any target name.
constexpr std::string_view kTempPrefix = ".qim-tmp-";
constexpr size_t kTempDigits = 16;
// A temporary unchanged for this long is the leftover of a writer that died before its rename;
// a live writer renames within moments of its last change.
constexpr auto kStaleAfter = std::chrono::minutes(5);
// Given by a file system that cannot make unnamed files, or when they cannot be named here.
constexpr int kNoUnnamedFiles = -1;

common::Result<stdfs::path> read_link(const stdfs::path& link) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return os_err(errno);
    if (static_cast<size_t>(n) < buf.size()) return stdfs::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

// The file a write replaces: the path with links at its last part followed.
struct Target {
  stdfs::path path;
  bool exists = false;
  struct stat st {};
};

common::Result<Target> resolve_target(const stdfs::path& path) {
  Target t{path};
  for (int hops = 0;; ++hops) {
    if (lstat(t.path.c_str(), &t.st) != 0) {
      if (errno != ENOENT) return os_err(errno);
      return t;
    }
    if (!S_ISLNK(t.st.st_mode)) {
      t.exists = true;
      return t;
    }
    if (hops == kMaxLinkHops) return os_err(ELOOP);
    auto link = read_link(t.path);
    if (!link.ok()) return common::err(link.error());
    t.path = link->is_absolute() ? *link : t.path.parent_path() / *link;
  }
}

std::string temp_name() {
  std::random_device random;
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  return std::string(kTempPrefix) + digits;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits || !name.starts_with(kTempPrefix)) {
    return false;
  }
  for (char c : name.substr(kTempPrefix.size())) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// Removes the temporaries that writers left in the folder when they died before their rename.
// Only regular files of the temporaries' own name are touched, and only once they are stale, so
// a writer still at work keeps its file; the target keeps its content until it is replaced, also
// when it has such a name. Failures leave the files for a later write.
void remove_stale_temps(const stdfs::path& dir_path, int dir, const std::string& target) {
  auto names = read_dir_entries(dir_path, true);
  if (!names.ok()) return;
  const auto now = std::chrono::system_clock::now();
  for (const DirName& entry : names.value()) {
    if (!is_temp_name(entry.name) || entry.name == target) continue;
    if (entry.type != EntryType::file && entry.type != EntryType::unknown) continue;
    struct stat st;
    if (fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) >= kStaleAfter) {
      unlinkat(dir, entry.name.c_str(), 0);
    }
  }
}

// Tries `make(name)` with fresh temporary names until one is not taken; gives its errno or 0.
template <class F>
int with_fresh_name(std::string& name, F make) {
  for (int attempt = 0;; ++attempt) {
    name = temp_name();
    int e = make(name.c_str());
    if (e != EEXIST || attempt == kNameAttempts) return e;
  }
}

// Gives the new file the target's permission bits (without set-id bits, which a write in place
// would clear), writes the bytes and flushes them to disk.
int fill(int fd, const Target& target, std::string_view bytes) {
  if (target.exists && fchmod(fd, target.st.st_mode & 01777) != 0) return errno;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fsync(fd) != 0 ? errno : 0;
}

// Closes the written file and renames its temporary name over the target; on any failure the
// temporary name is removed.
int commit(UniqueFd& file, int dir, const std::string& temp, const std::string& name) {
  int e = file.close_now();
  if (e == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) e = errno;
  if (e != 0) unlinkat(dir, temp.c_str(), 0);
  return e;
}

// Names an unnamed file in the folder. By its descriptor that needs /proc, or privilege.
int link_unnamed(int fd, int dir, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  return linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The content goes into a file without a name, which vanishes with a writer that dies; it is
// named only for the moment between its flush and the rename.
int replace_through_unnamed(int dir, const std::string& name, const Target& target,
                            std::string_view bytes) {
  UniqueFd file(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kNoUnnamedFiles : errno;
  }
  if (int e = fill(file.fd, target, bytes); e != 0) return e;
  std::string temp;
  int e = with_fresh_name(temp, [&](const char* n) { return link_unnamed(file.fd, dir, n); });
  if (e == ENOENT || e == EPERM) return kNoUnnamedFiles;
  if (e != 0) return e;
  return commit(file, dir, temp, name);
}

// The content goes into a temporary file named from the start.
int replace_through_named(int dir, const std::string& name, const Target& target,
                          std::string_view bytes) {
  std::string temp;
  int fd = -1;
  int e = with_fresh_name(temp, [&](const char* n) {
    fd = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  });
  if (e != 0) return e;
  UniqueFd file(fd);
  if (e = fill(file.fd, target, bytes); e == 0) return commit(file, dir, temp, name);
  file.close_now();
  unlinkat(dir, temp.c_str(), 0);
  return e;
}

}  // namespace

common::Result<void> write_file_atomic(const stdfs::path& path, std::string_view bytes) {
  // A link at the last part is followed: the file it leads to is replaced, the link stays.
  auto resolved = resolve_target(path);
  if (!resolved.ok()) return common::err(resolved.error());
  const Target& target = resolved.value();
  if ((target.exists && S_ISDIR(target.st.st_mode)) || !target.path.has_filename()) {
    return os_err(EISDIR);
  }
  // Replacing needs only the folder's permission; a file the user may not write stays as it is.
  if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return os_err(errno);
  }

  stdfs::path dir_path = target.path.parent_path();
  if (dir_path.empty()) dir_path = ".";
  // Readable to list it and flush it; a folder the user may only write and enter is still used.
  int dir_fd = open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 && errno == EACCES) {
    dir_fd = open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd < 0) return os_err(errno);
  UniqueFd dir(dir_fd);
  const std::string name = target.path.filename().string();
  remove_stale_temps(dir_path, dir.fd, name);
  int e = replace_through_unnamed(dir.fd, name, target, bytes);
  if (e == kNoUnnamedFiles) e = replace_through_named(dir.fd, name, target, bytes);
  if (e != 0) return os_err(e);
  // Flushes the folder so the rename itself survives a power loss; a folder opened only by
  // path cannot be flushed, and the file stays written all the same.
  fsync(dir.fd);
  return {};
}

}  // namespace os
