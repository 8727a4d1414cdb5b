#include "os/errors.hpp"

#include <cstring>

namespace os {
namespace {

// strerror_r comes in two forms; both are handled so the build does not depend on feature macros.
[[maybe_unused]] const char* message_of(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* message_of(const char* msg, const char*) {
  return msg;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256] = {};
  const char* msg = message_of(strerror_r(err, buf, sizeof buf), buf);
  std::string text = msg != nullptr ? msg : "Unknown error " + std::to_string(err);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace os
