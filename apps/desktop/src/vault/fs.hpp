// File-system steps of the vault commands, on POSIX calls. Every error is the operating
// system's text ("{} (os error {})") or the file layer's own message.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "os/os.hpp"

namespace vault::fs {

using os::os_error_text;

// Owns one file descriptor.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  // Closes now and gives the close's errno (0 when it succeeded).
  int close_now();
};

// True when the path is a folder, following links; false when it is missing or unreadable.
bool is_dir(const std::filesystem::path& path);
// True when the path's attributes can be read, following links.
bool path_exists(const std::filesystem::path& path);

// The names in a folder in the order the system gives them, without "." and "..". With
// `follow_link` false a link at the path's last part is not opened.
common::Result<std::vector<std::string>> read_dir_names(const std::filesystem::path& dir,
                                                        bool follow_link);

// A name in a folder with the type the system reports with it (a `DT_` value; `DT_UNKNOWN`
// when the file system reports none), so a walk need not look up every entry again.
struct DirName {
  std::string name;
  unsigned char type;
};
common::Result<std::vector<DirName>> read_dir_entries(const std::filesystem::path& dir,
                                                      bool follow_link);

// Creates the folder and every missing folder above it; an existing folder is no failure.
common::Result<void> create_dir_all(const std::filesystem::path& path);
// Removes a folder with everything in it; links are removed, never followed.
common::Result<void> remove_dir_all(const std::filesystem::path& path);
common::Result<void> remove_file(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8.
common::Result<std::string> read_to_string(const std::filesystem::path& path);

// Replaces the file's content so that a reader sees the old or the new content, never a mix:
// an unnamed file beside the target (a hidden temporary where the file system has none),
// flushed to disk, named and renamed over it. Stale temporaries that dead writers left in the
// folder go first. A link is followed and stays a link; the target's permissions are kept.
common::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vault::fs
