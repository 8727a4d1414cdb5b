#include <gtest/gtest.h>

#include <vector>

#include "common/text.hpp"

namespace {

using common::replace_all;

TEST(ReplaceAll, Table) {
  struct Case {
    const char *text, *from, *to, *out;
  };
  for (auto c : std::vector<Case>{{"a_X_b_X_", "_X_", "1", "a1b1"},
                                  {"XX", "X", "XX", "XXXX"},  // no re-scan of the replacement
                                  {"none", "X", "Y", "none"},
                                  {"", "X", "Y", ""},
                                  {"abc", "", "Y", "abc"}})
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.out) << c.text;
}

}  // namespace
