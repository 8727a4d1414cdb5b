// What the file-system sources share: a descriptor's owner and the error of an errno value.
#pragma once

#include <string>

#include "common/result.hpp"
#include "os/errors.hpp"

namespace os::detail {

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

inline common::Err<std::string> os_err(int err) {
  return common::err(os_error_text(err));
}

}  // namespace os::detail
