/*
 * Wraps POSIX file calls: descriptor owners, folder identity by device and inode, folder names
 * read straight from getdents64, and making or removing folder trees. UniqueFd and OpenFolder
 * close their descriptor once, either on destruction or when move-assigned over, and leave a
 * moved-from object at -1. Private folders and files get 0700 or 0600 set explicitly after
 * creation, since the umask may strip bits. remove_dir_all opens the parent folder and hands the
 * last name to remove_below.
 */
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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

int UniqueFd::close_now() {
  // fd is cleared before closing, so the destructor never closes it a second time, even when close
  // fails.
  int f = std::exchange(fd, -1);
  // Gives 0 for an owner that was already empty; errno is read only when close fails.
  return f >= 0 && close(f) != 0 ? errno : 0;
}

common::Result<FileId, int> id_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return common::Err<int>{errno};
  return FileId{st.st_dev, st.st_ino};
}

int open_work_folder(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without read permission, an O_PATH descriptor still serves as the folder argument of later *at
  // calls by name, though its names cannot be listed.
  if (fd < 0 && errno == EACCES) fd = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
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
    // Any other d_type, such as a socket or device, becomes other.
    default:
      return EntryType::other;
  }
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
  OpenFolder folder;
  folder.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return os_err(errno);
  auto id = detail::id_of(folder.fd);
  if (!id.ok()) return os_err(id.error());
  folder.id = id.value();
  return folder;
}

namespace detail {

common::Result<std::vector<DirName>> read_names(int fd) {
  // getdents64 continues from the descriptor's position, so rewinding lets the same descriptor be
  // listed again from the start.
  if (lseek(fd, 0, SEEK_SET) != 0) return os_err(errno);
  // The system's records straight from the descriptor: a folder stream would check the
  // descriptor again and allocate a buffer of its own for every folder.
  alignas(struct dirent64) char buf[32768];
  std::vector<DirName> names;
  for (;;) {
    const ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0) return os_err(errno);
    if (n == 0) return names;
    // Records vary in length and d_reclen steps to the next one. One call can fill the buffer with
    // many names, and the outer loop repeats until getdents64 returns 0.
    for (ssize_t at = 0; at < n;) {
      const auto* ent = reinterpret_cast<const struct dirent64*>(buf + at);
      std::string_view name = ent->d_name;
      if (name != "." && name != "..")
        names.push_back({std::string(name), entry_type(ent->d_type)});
      at += ent->d_reclen;
    }
  }
}

}  // namespace detail

std::size_t FileIdHash::operator()(const FileId& id) const noexcept {
  // For example, inode 10 on device 2 hashes the value 10*31+2 = 312.
  return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
}

bool path_exists(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

bool is_dir(const stdfs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `private_mode`: each folder made is rwx for the user alone, whatever the umask.
common::Result<void> make_dirs(const stdfs::path& path, bool private_mode) {
  // Bottom-up: the deepest missing folder is found first, then the chain is made downwards.
  std::vector<stdfs::path> pending{path};
  // Suppose only a exists and a/b/c is asked for. a/b/c fails with ENOENT, so a/b is pushed and
  // made and then popped, and a/b/c is tried again and made.
  while (!pending.empty()) {
    const stdfs::path& p = pending.back();
    // An empty path needs nothing made and counts as done.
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
    // A failed mkdir still counts as done when a folder is there, including one made meanwhile by
    // someone else. A file in its place returns the error.
    if (is_dir(p)) {
      pending.pop_back();
      continue;
    }
    stdfs::path parent = p.parent_path();
    // The parent != p test stops at a root such as "/", whose parent is itself.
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
    // Returns false when anything at all exists at the path, whether a folder or not.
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
  // With O_EXCL an existing path fails, so no existing file is opened or truncated.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.fd < 0) return os_err(errno);
  std::FILE* f = fchmod(fd.fd, 0600) == 0 ? fdopen(fd.fd, "wb") : nullptr;
  if (!f) {
    // errno is saved before unlink can change it. The file just created is removed so that no
    // empty file is left behind.
    int e = errno;
    unlink(path.c_str());
    return os_err(e);
  }
  // Ownership passes to the stream, so UniqueFd's destructor does not close the descriptor the
  // stream uses.
  fd.fd = -1;  // the stream owns it now
  return FileHandle(f);
}

common::Result<void> remove_dir_all(const stdfs::path& path) {
  const stdfs::path name = path.filename();
  // A path ending in a separator has an empty filename and is refused as well.
  if (name.empty() || name == "." || name == "..") return os_err(EINVAL);
  stdfs::path parent = path.parent_path();
  // A bare name is removed from the current folder.
  auto dir = open_folder(parent.empty() ? stdfs::path(".") : parent);
  if (!dir.ok()) return common::err(dir.error());
  return remove_below(dir.value(), name.native());
}

}  // namespace os
