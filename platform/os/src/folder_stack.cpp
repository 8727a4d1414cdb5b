#include "os/folder_stack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fd.hpp"

namespace os {
namespace {

using detail::id_of;
using detail::os_err;
using detail::UniqueFd;

// The deepest levels kept open, and the levels above a link kept open besides: a walk holds at
// most their sum and its base.
constexpr std::size_t kOpenLevels = 16;
constexpr std::size_t kHeldLevels = 16;

int open_level(int dir, const std::string& name, bool through_link) {
  return openat(dir, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW));
}

}  // namespace

FolderStack::FolderStack(OpenFolder base) {
  levels_.push_back({"", base.id, std::exchange(base.fd, -1)});
}

FolderStack::~FolderStack() {
  for (Level& level : levels_) close_level(level);
}

void FolderStack::close_level(Level& level) {
  if (level.fd >= 0) close(std::exchange(level.fd, -1));
}

common::Result<FileId> FolderStack::enter(const std::string& name, bool through_link) {
  UniqueFd opened(open_level(fd(), name, through_link));
  if (opened.fd < 0) return os_err(errno);
  auto id = id_of(opened.fd);
  if (!id.ok()) return os_err(id.error());
  // Coming back up from a folder entered through a link, ".." leads to the link's target's
  // folder, not to this one: this one stays open while that is below, as long as few are held.
  const bool hold = through_link && held_ < kHeldLevels;
  if (hold) {
    levels_.back().held = true;
    ++held_;
  }
  levels_.push_back({name, id.value(), std::exchange(opened.fd, -1), through_link, hold});
  if (depth() > kOpenLevels) {
    Level& old = levels_[levels_.size() - 1 - kOpenLevels];
    if (!old.held) close_level(old);
  }
  return id.value();
}

common::Result<std::string> FolderStack::leave() {
  if (depth() == 0) return os_err(EINVAL);
  Level left = std::move(levels_.back());
  levels_.pop_back();
  Level& above = levels_.back();
  if (left.holds_above) {
    above.held = false;
    --held_;
  }
  common::Result<void> reopened;
  if (above.fd < 0) reopened = reopen(levels_.size() - 1, left.fd);
  close_level(left);
  if (!reopened.ok()) return common::err(reopened.error());
  return std::move(left.name);
}

common::Result<void> FolderStack::reopen(std::size_t at, int below_fd) {
  Level& level = levels_[at];
  UniqueFd up(openat(below_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (up.fd >= 0) {
    auto id = id_of(up.fd);
    if (id.ok() && id.value() == level.id) {
      level.fd = std::exchange(up.fd, -1);
      return {};
    }
  }
  // By the names from the nearest level still open (the base at the farthest), each checked to
  // be the folder it was; only those among the deepest are kept open.
  std::size_t from = at;
  while (levels_[from].fd < 0) --from;
  UniqueFd passing(-1);
  int dir = levels_[from].fd;
  for (std::size_t k = from + 1; k <= at; ++k) {
    UniqueFd opened(open_level(dir, levels_[k].name, levels_[k].through_link));
    if (opened.fd < 0) return os_err(errno);
    auto id = id_of(opened.fd);
    if (!id.ok()) return os_err(id.error());
    if (id.value() != levels_[k].id) return os_err(ENOENT);
    if (k == at || depth() - k < kOpenLevels) {
      levels_[k].fd = std::exchange(opened.fd, -1);
      dir = levels_[k].fd;
    } else {
      passing = std::move(opened);
      dir = passing.fd;
    }
  }
  return {};
}

common::Result<std::vector<DirName>> FolderStack::names() const {
  return detail::read_names(fd());
}

FolderStack::Entry FolderStack::entry(const std::string& name, EntryType type) const {
  struct stat st;
  Entry e;
  if (type != EntryType::link) {
    if (fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) e.folder = FileId{st.st_dev, st.st_ino};
      return e;
    }
  }
  e.link = true;
  if (fstatat(fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    e.folder = FileId{st.st_dev, st.st_ino};
  }
  return e;
}

}  // namespace os
