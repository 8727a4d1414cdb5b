/*
 * Checks that os::os_error_text gives the system message followed by "(os error N)", also for
 * zero, an unknown number and a negative one.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/errors.hpp"

namespace {

TEST(Os, ErrorTextNamesMessageAndCode) {
  struct Case {
    int err;
    std::string text;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {ENOTEMPTY, "Directory not empty (os error 39)"},
      {0, "Success (os error 0)"},
      {99999, "Unknown error 99999 (os error 99999)"},
      {-1, "Unknown error -1 (os error -1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::os_error_text(c.err), c.text);
}

}  // namespace
