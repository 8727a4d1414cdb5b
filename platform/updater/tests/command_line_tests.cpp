#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install.hpp"

namespace updater {
namespace {

using Args = std::vector<std::string>;

TEST(SplitWindowsCommandLine, FollowsTheCRuntimeRules) {
  struct Case {
    std::string params;
    Args expected;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"a\nb", {"a\nb"}},  // only blanks and tabs separate
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},  // a group may start and end inside an argument
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"("unterminated group)", {"unterminated group"}},
      // Backslashes are literal unless they come before a quotation mark.
      {R"(C:\Program Files\QIM)", {R"(C:\Program)", R"(Files\QIM)"}},
      {R"(a\\b\)", {R"(a\\b\)"}},
      {R"("C:\Program Files\QIM\\")", {R"(C:\Program Files\QIM\)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\\"b c")", {R"(a\"b c)"}},
      // "" inside a group is a literal mark and the group goes on.
      {R"("a""b c")", {R"(a"b c)"}},
      {R"("a"""b c)", {R"(a"b)", "c"}},
      {R"(a""b)", {"ab"}},
      {"/P /R /UPDATE /ARGS --flag", {"/P", "/R", "/UPDATE", "/ARGS", "--flag"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_windows_command_line(c.params), c.expected) << c.params;
  }
}

}  // namespace
}  // namespace updater
