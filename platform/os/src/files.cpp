#include "os/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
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

common::Result<OpenFolder> open_dir(const stdfs::path& path, bool follow_link) {
  OpenFolder folder;
  folder.fd =
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  struct stat st;
  if (folder.fd < 0 || fstat(folder.fd, &st) != 0) return os_err(errno);
  folder.id = {st.st_dev, st.st_ino};
  return folder;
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

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : id(other.id), fd(std::exchange(other.fd, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    id = other.id;
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd >= 0) close(fd);
}

common::Result<OpenFolder> open_folder(const stdfs::path& path) {
  return open_dir(path, true);
}

common::Result<std::vector<DirName>> read_folder(OpenFolder folder) {
  // The system's records straight from the descriptor: a folder stream would check the
  // descriptor again and allocate a buffer of its own for every folder.
  alignas(struct dirent64) char buf[32768];
  std::vector<DirName> names;
  for (;;) {
    const ssize_t n = getdents64(folder.fd, buf, sizeof buf);
    if (n < 0) return os_err(errno);
    if (n == 0) return names;
    for (ssize_t at = 0; at < n;) {
      const auto* ent = reinterpret_cast<const struct dirent64*>(buf + at);
      std::string_view name = ent->d_name;
      if (name != "." && name != "..")
        names.push_back({std::string(name), entry_type(ent->d_type)});
      at += ent->d_reclen;
    }
  }
}

common::Result<std::vector<DirName>> read_dir_entries(const stdfs::path& dir, bool follow_link) {
  auto folder = open_dir(dir, follow_link);
  if (!folder.ok()) return common::err(folder.error());
  return read_folder(std::move(folder).value());
}

bool is_dir(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// `private_mode`: each folder made is rwx for the user alone, whatever the umask.
common::Result<void> make_dirs(const stdfs::path& path, bool private_mode) {
  // Bottom-up: the deepest missing folder is found first, then the chain is made downwards.
  std::vector<stdfs::path> pending{path};
  while (!pending.empty()) {
    const stdfs::path& p = pending.back();
    if (p.empty()) {
      pending.pop_back();
      continue;
    }
    if (mkdir(p.c_str(), private_mode ? 0700 : 0777) == 0) {
      if (private_mode && chmod(p.c_str(), 0700) != 0) return os_err(errno);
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

}  // namespace

common::Result<void> create_dir_all(const stdfs::path& path) {
  return make_dirs(path, false);
}

common::Result<void> create_private_dir_all(const stdfs::path& path) {
  return make_dirs(path, true);
}

common::Result<bool> create_private_dir(const stdfs::path& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return os_err(errno);
  }
  // The umask may have taken some of the user's own bits.
  if (chmod(path.c_str(), 0700) != 0) return os_err(errno);
  return true;
}

void FileCloser::operator()(std::FILE* f) const {
  std::fclose(f);
}

common::Result<FileHandle> create_private_file(const stdfs::path& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.fd < 0) return os_err(errno);
  std::FILE* f = fchmod(fd.fd, 0600) == 0 ? fdopen(fd.fd, "wb") : nullptr;
  if (!f) {
    int e = errno;
    unlink(path.c_str());
    return os_err(e);
  }
  fd.fd = -1;  // the stream owns it now
  return FileHandle(f);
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
  // The regular file is then read as usual, whatever a file system would make of the flag.
  if (fcntl(fd.fd, F_SETFL, 0) != 0) return os_err(errno);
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
