#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.hpp"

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
    EXPECT_EQ(os::split_windows_command_line(c.params), c.expected) << c.params;
  }
}

// The escaping that the updater applies to each argument of a setup program.
std::string escape_for_setup(const std::string& arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
  std::string out = quote ? "\"" : "";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  if (quote) out.append(slashes, '\\') += '"';
  return out;
}

TEST(SplitWindowsCommandLine, UndoesTheSetupProgramEscaping) {
  const std::vector<Args> lists = {
      {"--flag"},
      {""},
      {"", "", "x"},
      {R"(C:\Program Files\QIM\)", R"(C:\Program Files\QIM\\)"},
      {R"(say "hi")", R"(")", R"(\")", R"(\\")", R"(a\"b)", R"("")"},
      {"tab\there", "/slash", "new\nline", "ends\\", "ends\\\\"},
      {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80", "--x=a b"},
  };
  for (const auto& args : lists) {
    std::string params = "/P /R /UPDATE /ARGS";
    for (const auto& a : args) params += " " + escape_for_setup(a);
    Args expected = {"/P", "/R", "/UPDATE", "/ARGS"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(os::split_windows_command_line(params), expected) << params;
  }
}

}  // namespace
