// File-system steps on the system's own calls. Every error is the system's text
// ("{} (os error {})", os_error_text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace os {

// True when the path's attributes can be read, following links.
bool path_exists(const std::filesystem::path& path);

// What a file is: two paths of equal ids lead to the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept;
};

// A name in a folder with the kind the system reports with it (unknown when the file system
// reports none), so a walk need not look up every entry again.
enum class EntryType { unknown, file, folder, link, other };
struct DirName {
  std::string name;
  EntryType type;
};

// A folder held open by its descriptor, with what it is (from the opened folder itself).
// Closes itself.
struct OpenFolder {
  FileId id;
  int fd = -1;
  OpenFolder() = default;
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  ~OpenFolder();
};
// Opens the folder at `path`, following links.
common::Result<OpenFolder> open_folder(const std::filesystem::path& path);

// Creates the folder and every missing folder above it; an existing folder is no failure.
common::Result<void> create_dir_all(const std::filesystem::path& path);

// Folders and files for the user alone, whatever the process's umask (which stays as it is).
// As create_dir_all; each folder made is rwx for the user alone, existing ones stay as they are.
common::Result<void> create_private_dir_all(const std::filesystem::path& path);
// Makes one folder, rwx for the user alone. False when something is at the path already.
common::Result<bool> create_private_dir(const std::filesystem::path& path);
struct FileCloser {
  void operator()(std::FILE* f) const;
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
// A new file open for writing, rw for the user alone. Fails when anything, a link included, is at
// the path already.
common::Result<FileHandle> create_private_file(const std::filesystem::path& path);

// Removes the entry at `path`: a folder with everything in it, anything else (a link included)
// itself. The folder holding it is found by the path; from there on the walk is by descriptors
// (see below).
common::Result<void> remove_dir_all(const std::filesystem::path& path);

// ---- Below a folder held open. ----
// `rel` names an entry below `base` by its names joined with "/" (none empty, "." or ".."; ""
// is `base` itself); a "/" at its end asks for a folder, as it does of the system ("b/" with
// "b" a file is "Not a directory"). The folders on the way are opened one from the other, each
// name looked up once (a link on the way is followed, as a path lookup would): nothing is found
// again by a longer path, so a name swapped after the walk has passed it changes nothing, and no
// path is too long. Inside a folder being removed, links are never followed.

// The whole content of the regular file at `rel`, a link there followed. Anything else (a named
// pipe, a device, a socket) is refused at once with a text saying what it is: nothing blocks,
// nothing reads without end. None when the file holds more than `max_bytes`: told by its size,
// before anything is read, or by a file that grows while it is read, which is read no further
// than that.
common::Result<std::optional<std::string>> read_file_below(const OpenFolder& base,
                                                           std::string_view rel,
                                                           std::size_t max_bytes);

// Creates the folder at `rel` and every missing folder on the way; an existing folder is no
// failure. Gives the folder, open.
common::Result<OpenFolder> create_dir_all_below(const OpenFolder& base, std::string_view rel);

// Removes the entry at `rel`: a folder with everything in it, anything else (a link included)
// itself. However deep the folder, the walk holds only a few descriptors.
common::Result<void> remove_below(const OpenFolder& base, std::string_view rel);

// Replaces the content of the file `name` in `dir` so that a reader sees the old or the new
// content, never a mix: an unnamed file beside the target (a hidden temporary, ".qim-tmp-" and 16
// hex digits, where the file system has none), flushed to disk, named and renamed over it. The
// first write into a folder in a run removes the stale temporaries that dead writers left there;
// later writes look again only at those that were still fresh then, by name, so a write costs
// nothing that grows with its folder. A link is followed and stays a link; the target's
// permissions are kept. A `name` ending with "/" asks for a folder, as in `rel` above.
common::Result<void> write_file_atomic_at(const OpenFolder& dir, std::string_view name,
                                          std::string_view bytes);

}  // namespace os
