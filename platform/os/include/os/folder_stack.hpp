// A walk down a tree of folders by descriptors, for walks that must not leave the tree they
// started in and may go deeper than any path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "os/files.hpp"

namespace os {

// The folders from a base down to the one the walk stands in, each opened from the one above it:
// a name is looked up once, in the folder the walk stands in, and nothing is found again by a
// path. Only the deepest few stay open (with the one above each folder entered through a link,
// up to a few more), so however deep the walk it holds a bounded number of descriptors. A folder
// let go is opened again when the walk comes back up to it, from the folder below ("..") or else
// by its names from the nearest folder above still open, and only when it is the same folder
// (device and inode) as before; one moved away meanwhile ends the walk there with "No such file
// or directory". Not for use from two threads at once.
class FolderStack {
 public:
  explicit FolderStack(OpenFolder base);
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack();

  // Folders entered below the base.
  std::size_t depth() const { return levels_.size() - 1; }
  // The folder the walk stands in: its descriptor (always open) and what it is.
  int fd() const { return levels_.back().fd; }
  FileId id() const { return levels_.back().id; }

  // Opens the folder `name` of the one the walk stands in and stands in it. A link there is
  // followed only `through_link`; without, a link or anything else but a folder is "Not a
  // directory" (or "Too many levels of symbolic links").
  common::Result<FileId> enter(const std::string& name, bool through_link);
  // Goes back up to the folder above; gives the name of the one it left there.
  common::Result<std::string> leave();
  // The names in the folder the walk stands in, in the order the system gives them, without "."
  // and "..".
  common::Result<std::vector<DirName>> names() const;

  // What `name` in the folder the walk stands in is, from its attributes: a link or not, and
  // the folder it is or leads to (a link followed), if it is one. Neither when they cannot be
  // read. `type` is what its folder's names said (a link is looked at only once).
  struct Entry {
    bool link = false;
    std::optional<FileId> folder;
  };
  Entry entry(const std::string& name, EntryType type) const;

 private:
  struct Level {
    std::string name;  // in the folder above
    FileId id;
    int fd = -1;
    bool through_link = false;
    bool holds_above = false;  // entered through a link: the folder above stays open meanwhile
    bool held = false;         // held open by such a folder below
  };
  common::Result<void> reopen(std::size_t at, int below_fd);
  void close_level(Level& level);

  std::vector<Level> levels_;  // [0] the base, which stays open
  std::size_t held_ = 0;       // levels held open
};

}  // namespace os
