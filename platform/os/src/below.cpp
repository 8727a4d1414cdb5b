// Entries below a folder held open, reached by descriptors from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fd.hpp"
#include "os/files.hpp"
#include "os/folder_stack.hpp"

namespace os {
namespace {

using detail::id_of;
using detail::open_work_folder;
using detail::os_err;
using detail::UniqueFd;

// A path below a folder: the folders on the way, the last name ("." for the folder itself), and
// whether a "/" at its end asks for a folder.
struct Below {
  std::vector<std::string> way;
  std::string last = ".";
  bool folder = false;
};

Below split(std::string_view rel) {
  Below b;
  b.folder = !rel.empty() && rel.back() == '/';
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < rel.size();) {
    std::size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    if (end > at) parts.emplace_back(rel.substr(at, end - at));
    at = end + 1;
  }
  if (!parts.empty()) {
    b.last = std::move(parts.back());
    parts.pop_back();
  }
  b.way = std::move(parts);
  return b;
}

// The folder at the end of `way`, each one opened from the one before it.
common::Result<UniqueFd> open_way(const OpenFolder& base, const std::vector<std::string>& way) {
  UniqueFd dir(fcntl(base.fd, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) return os_err(errno);
  for (const std::string& name : way) {
    // Passing through needs no more than the right to enter.
    UniqueFd next(openat(dir.fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.fd < 0) return os_err(errno);
    dir = std::move(next);
  }
  return dir;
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

// Reads into `bytes` until the end of the file, or until it holds more than `max_bytes`.
int read_all(int fd, std::string& bytes, std::size_t max_bytes) {
  std::size_t got = 0;
  // First into the room the file's size made: no buffer grows while a file that keeps its size
  // is read.
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  char buf[65536];
  while (bytes.size() <= max_bytes) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, max_bytes + 1 - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return 0;
}

// Removes the folder `name` of `dir` with everything in it. Each folder's names are read as it is
// entered: what is not a folder goes at once, its folders are entered in turn, and it is removed
// from the folder above once empty. Links are removed, never followed; an entry that has stopped
// being a folder by the time it is entered (swapped for a link, say) is removed itself.
common::Result<void> remove_tree(OpenFolder dir, const std::string& name) {
  FolderStack walk(std::move(dir));
  // For each folder entered, its folders still to go into.
  struct Pending {
    std::vector<std::string> folders;
    std::size_t next = 0;
  };
  std::vector<Pending> pending;
  // Enters `sub` and removes all but its folders; false when `sub` was no folder any more and
  // has been removed itself.
  auto enter = [&](const std::string& sub) -> common::Result<bool> {
    struct stat st;
    auto entered = walk.enter(sub, false);
    if (!entered.ok()) {
      if (fstatat(walk.fd(), sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
        return common::err(entered.error());
      }
      if (unlinkat(walk.fd(), sub.c_str(), 0) != 0) return os_err(errno);
      return false;
    }
    auto names = walk.names();
    if (!names.ok()) return common::err(names.error());
    Pending here;
    for (DirName& entry : names.value()) {
      const char* n = entry.name.c_str();
      bool folder = entry.type == EntryType::folder;
      if (entry.type == EntryType::unknown) {
        folder = fstatat(walk.fd(), n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!folder && unlinkat(walk.fd(), n, 0) != 0) {
        if (errno != EISDIR) return os_err(errno);
        folder = true;  // it became one since the names were read
      }
      if (folder) here.folders.push_back(std::move(entry.name));
    }
    pending.push_back(std::move(here));
    return true;
  };
  auto first = enter(name);
  if (!first.ok()) return common::err(first.error());
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.next < top.folders.size()) {
      const std::string sub = top.folders[top.next++];
      if (auto entered = enter(sub); !entered.ok()) return common::err(entered.error());
      continue;
    }
    pending.pop_back();
    auto left = walk.leave();
    if (!left.ok()) return common::err(left.error());
    if (unlinkat(walk.fd(), left.value().c_str(), AT_REMOVEDIR) != 0) return os_err(errno);
  }
  return {};
}

}  // namespace

common::Result<std::optional<std::string>> read_file_below(const OpenFolder& base,
                                                           std::string_view rel,
                                                           std::size_t max_bytes) {
  const Below b = split(rel);
  auto way = open_way(base, b.way);
  if (!way.ok()) return common::err(way.error());
  const int dir = way.value().fd;
  // Opening a named pipe without a writer would block, and a device never ends: the open does
  // not wait, and the opened file itself is checked before anything is read from it.
  UniqueFd fd(openat(dir, b.last.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (b.folder ? O_DIRECTORY : 0)));
  struct stat st;
  if (fd.fd < 0) {
    // A socket cannot be opened at all.
    if (errno == ENXIO && fstatat(dir, b.last.c_str(), &st, 0) == 0 && S_ISSOCK(st.st_mode)) {
      return common::err(not_regular_text(st.st_mode));
    }
    return os_err(errno);
  }
  if (fstat(fd.fd, &st) != 0) return os_err(errno);
  if (S_ISDIR(st.st_mode)) return os_err(EISDIR);
  if (!S_ISREG(st.st_mode)) return common::err(not_regular_text(st.st_mode));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::optional<std::string>();
  // The regular file is then read as usual, whatever a file system would make of the flag.
  if (fcntl(fd.fd, F_SETFL, 0) != 0) return os_err(errno);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  if (int e = read_all(fd.fd, bytes, max_bytes); e != 0) return os_err(e);
  if (bytes.size() > max_bytes) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

common::Result<OpenFolder> create_dir_all_below(const OpenFolder& base, std::string_view rel) {
  Below b = split(rel);
  if (b.last != ".") b.way.push_back(std::move(b.last));
  OpenFolder dir;
  dir.id = base.id;
  dir.fd = fcntl(base.fd, F_DUPFD_CLOEXEC, 0);
  if (dir.fd < 0) return os_err(errno);
  for (std::size_t i = 0; i < b.way.size(); ++i) {
    const char* name = b.way[i].c_str();
    const bool existed = mkdirat(dir.fd, name, 0777) != 0;
    if (existed && errno != EEXIST) return os_err(errno);
    // A link is followed, as a path lookup would.
    OpenFolder next;
    next.fd = open_work_folder(dir.fd, name);
    if (next.fd < 0) {
      // Something that is no folder stands there: at the end that is the folder's own place
      // taken; on the way a file cuts the way, and a link leading nowhere takes the place too.
      const int e = errno;
      const bool last = i + 1 == b.way.size();
      return os_err(existed && (last || e == ENOENT) ? EEXIST : e);
    }
    auto id = id_of(next.fd);
    if (!id.ok()) return os_err(id.error());
    next.id = id.value();
    dir = std::move(next);
  }
  return dir;
}

common::Result<void> remove_below(const OpenFolder& base, std::string_view rel) {
  const Below b = split(rel);
  if (b.way.empty() && b.last == ".") return os_err(EINVAL);
  auto way = open_way(base, b.way);
  if (!way.ok()) return common::err(way.error());
  const int dir = way.value().fd;
  const char* name = b.last.c_str();
  struct stat st;
  if (b.folder) {
    if (fstatat(dir, name, &st, 0) != 0) return os_err(errno);
    if (!S_ISDIR(st.st_mode)) return os_err(ENOTDIR);
  }
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_err(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dir, name, 0) != 0) return os_err(errno);
    return {};
  }
  OpenFolder holder;
  holder.fd = std::exchange(way.value().fd, -1);
  return remove_tree(std::move(holder), b.last);
}

}  // namespace os
