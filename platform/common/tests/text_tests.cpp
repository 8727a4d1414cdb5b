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

// What could end a line, move the cursor, set a title or a colour is shown, not done; the rest of
// the text, non-ASCII letters included, stays as it was.
TEST(EscapeControls, LeavesOneVisibleLine) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"windows-x86_64 \xE2\x80\x94 \xC3\xA9t\xC3\xA9 \\n",
       "windows-x86_64 \xE2\x80\x94 \xC3\xA9t\xC3\xA9 \\n"},
      {"a\nApp is up to date\r\n", "a\\nApp is up to date\\r\\n"},
      {"\x1b]0;owned\x07\x1b[2J\x1b[31mred", "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\tdel\\x7f"},
      {"c1 \xC2\x9B"
       "31m next \xC2\x85",
       "c1 \\u{9b}31m next \\u{85}"},  // CSI and NEL as code points
      {"sep \xE2\x80\xA8 \xE2\x80\xA9", "sep \\u{2028} \\u{2029}"},
      {"raw \x9B"
       "31m \xFF\xC3",
       "raw \\x9b31m \\xff\\xc3"},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(common::escape_controls(c.text), c.shown) << c.shown;
}

TEST(Excerpt, CutsLongTextAtACharacterAndSaysSo) {
  const std::string limit(common::EXCERPT_LIMIT, 'a');
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"1.2.0", "1.2.0"},
      {limit, limit},
      {limit + "b", limit + "\xE2\x80\xA6 (121 bytes in all)"},
      {std::string(1'000'000, 'x'),
       std::string(common::EXCERPT_LIMIT, 'x') + "\xE2\x80\xA6 (1000000 bytes in all)"},
      // A character across the limit is left out whole.
      {limit.substr(2) + euro, limit.substr(2) + "\xE2\x80\xA6 (121 bytes in all)"},
      // Escaped after the cut: the limit counts the outside text, not its escapes.
      {std::string(200, '\n'),
       [] {
         std::string s;
         for (std::size_t i = 0; i < common::EXCERPT_LIMIT; ++i) s += "\\n";
         return s + "\xE2\x80\xA6 (200 bytes in all)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(common::excerpt(c.text), c.shown) << c.text.size();
}

}  // namespace
