// File-system steps on the system's own calls. Every error is the system's text
// ("{} (os error {})", os_error_text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace os {

// True when the path is a folder, following links; false when it is missing or unreadable.
bool is_dir(const std::filesystem::path& path);
// True when the path's attributes can be read, following links.
bool path_exists(const std::filesystem::path& path);

// What a file is: two paths of equal ids lead to the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A name in a folder with the kind the system reports with it (unknown when the file system
// reports none), so a walk need not look up every entry again.
enum class EntryType { unknown, file, folder, link, other };
struct DirName {
  std::string name;
  EntryType type;
};
// The names in a folder in the order the system gives them, without "." and "..". With
// `follow_link` false a link at the path's last part is not opened.
common::Result<std::vector<DirName>> read_dir_entries(const std::filesystem::path& dir,
                                                      bool follow_link);

// A folder held open to read its names, with what it is: the id comes from the opened folder
// itself, so a walk can tell folders it has been through before reading any name. Closes itself.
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
// The opened folder's names as read_dir_entries gives them; the folder is closed after.
common::Result<std::vector<DirName>> read_folder(OpenFolder folder);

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

// Removes a folder with everything in it; links are removed, never followed.
common::Result<void> remove_dir_all(const std::filesystem::path& path);
common::Result<void> remove_file(const std::filesystem::path& path);

// The whole content of a regular file, links followed. Anything else (a named pipe, a device, a
// socket) is refused at once with a text saying what it is: nothing blocks, nothing reads without
// end.
common::Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content so that a reader sees the old or the new content, never a mix:
// an unnamed file beside the target (a hidden temporary, ".qim-tmp-" and 16 hex digits, where
// the file system has none), flushed to disk, named and renamed over it. Stale temporaries that
// dead writers left in the folder go first. A link is followed and stays a link; the target's
// permissions are kept.
common::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace os
