/*
 * Gets the text of a captured exception by rethrowing it, and writes a failure line straight to
 * standard error.
 */
#include "common/guard.hpp"

#include <unistd.h>

#include <cstring>

namespace common {

const char* exception_what(const std::exception_ptr& e) noexcept {
  try {
    // A null pointer skips the rethrow and falls through to "unknown exception".
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown exception";
}

void report_failure(const char* where, const char* what) noexcept {
  // write(2), not stdio: the failure may be the heap running out.
  auto put = [](const char* s) {
    for (std::size_t left = std::strlen(s); left > 0;) {
      ssize_t n = ::write(STDERR_FILENO, s, left);
      // A failed or empty write drops the rest of the line.
      if (n <= 0) return;
      s += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  put(where);
  put(": ");
  put(what);
  put("\n");
}

}  // namespace common
