#include "os/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "fd.hpp"

namespace os {

namespace detail {

UniqueFd::~UniqueFd() {
  if (fd >= 0) close(fd);
}

int UniqueFd::close_now() {
  int f = std::exchange(fd, -1);
  return f >= 0 && close(f) != 0 ? errno : 0;
}

}  // namespace detail

namespace {

namespace stdfs = std::filesystem;
using detail::os_err;
using detail::UniqueFd;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

EntryType entry_type(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN:
      return EntryType::unknown;
    case DT_REG:
      return EntryType::file;
    case DT_DIR:
      return EntryType::folder;
    case DT_LNK:
      return EntryType::link;
    default:
      return EntryType::other;
  }
}

// Why a file that is not a regular one is not read.
std::string not_regular_text(mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : nullptr;
  return kind ? std::string("is ") + kind + ", not a regular file" : "not a regular file";
}

common::Result<std::vector<std::string>> read_dir_names(const stdfs::path& dir, bool follow_link) {
  auto entries = read_dir_entries(dir, follow_link);
  if (!entries.ok()) return common::err(entries.error());
  std::vector<std::string> names;
  names.reserve(entries.value().size());
  for (auto& e : entries.value()) names.push_back(std::move(e.name));
  return names;
}

}  // namespace

common::Result<std::vector<DirName>> read_dir_entries(const stdfs::path& dir, bool follow_link) {
  UniqueFd fd(
      open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (fd.fd < 0) return os_err(errno);
  DirHandle d(fdopendir(fd.fd));
  if (!d) return os_err(errno);
  fd.fd = -1;  // the folder handle owns it now
  std::vector<DirName> names;
  for (;;) {
    errno = 0;
    dirent* ent = readdir(d.get());
    if (!ent) {
      if (errno != 0) return os_err(errno);
      return names;
    }
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), entry_type(ent->d_type)});
  }
}

bool is_dir(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

common::Result<FileInfo> file_info(const stdfs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return os_err(errno);
  return FileInfo{S_ISDIR(st.st_mode), {st.st_dev, st.st_ino}};
}

common::Result<void> create_dir_all(const stdfs::path& path) {
  // Bottom-up: the deepest missing folder is found first, then the chain is made downwards.
  std::vector<stdfs::path> pending{path};
  while (!pending.empty()) {
    const stdfs::path& p = pending.back();
    if (p.empty() || mkdir(p.c_str(), 0777) == 0) {
      pending.pop_back();
      continue;
    }
    int e = errno;
    if (is_dir(p)) {
      pending.pop_back();
      continue;
    }
    stdfs::path parent = p.parent_path();
    if (e == ENOENT && !parent.empty() && parent != p) {
      pending.push_back(std::move(parent));
      continue;
    }
    return os_err(e);
  }
  return {};
}

common::Result<void> remove_dir_all(const stdfs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return os_err(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return os_err(errno);
    return {};
  }
  // Each folder is listed once; its subfolders are handled above it on the stack, and it is
  // removed when it comes back to the top. One folder is open at a time.
  std::vector<std::pair<stdfs::path, bool>> stack{{path, false}};
  while (!stack.empty()) {
    if (stack.back().second) {
      if (rmdir(stack.back().first.c_str()) != 0) return os_err(errno);
      stack.pop_back();
      continue;
    }
    stack.back().second = true;
    const stdfs::path dir = stack.back().first;
    auto names = read_dir_names(dir, false);
    if (!names.ok()) return common::err(names.error());
    for (const std::string& name : names.value()) {
      stdfs::path child = dir / name;
      if (lstat(child.c_str(), &st) != 0) return os_err(errno);
      if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(std::move(child), false);
      } else if (unlink(child.c_str()) != 0) {
        return os_err(errno);
      }
    }
  }
  return {};
}

common::Result<void> remove_file(const stdfs::path& path) {
  if (unlink(path.c_str()) != 0) return os_err(errno);
  return {};
}

common::Result<std::string> read_file(const stdfs::path& path) {
  // Opening a named pipe without a writer would block, and a device never ends: the open does
  // not wait, and the opened file itself is checked before anything is read from it.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (fd.fd < 0) {
    // A socket cannot be opened at all.
    if (errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      return common::err(not_regular_text(st.st_mode));
    }
    return os_err(errno);
  }
  if (fstat(fd.fd, &st) != 0) return os_err(errno);
  if (S_ISDIR(st.st_mode)) return os_err(EISDIR);
  if (!S_ISREG(st.st_mode)) return common::err(not_regular_text(st.st_mode));
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_err(errno);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace os
