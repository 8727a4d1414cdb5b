// What the file-system sources share: a descriptor's owner, the error of an errno value and the
// steps on descriptors the walks are made of.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "os/errors.hpp"
#include "os/files.hpp"

namespace os::detail {

// Owns one file descriptor.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  // Closes now and gives the close's errno (0 when it succeeded).
  int close_now();
};

inline common::Err<std::string> os_err(int err) {
  return common::err(os_error_text(err));
}

// The names in the folder open at `fd`, from its beginning, in the order the system gives them.
common::Result<std::vector<DirName>> read_names(int fd);
// What the open descriptor is; errno on failure.
common::Result<FileId, int> id_of(int fd);
// Opens the folder `name` of `dir` to read or write in, following a link as a path lookup does;
// one the user may only enter and write is still taken, to work in by name. -1 and errno when
// it cannot be opened.
int open_work_folder(int dir, const char* name);

}  // namespace os::detail
