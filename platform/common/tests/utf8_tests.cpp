/*
 * Tests the common UTF-8 helpers: lossy conversion by copy and by move, the validity check, and
 * decoding one code point at a time. Each case pairs raw bytes with the text expected after lossy
 * conversion. The first test expects one replacement for each maximal ill-formed subpart. The
 * third expects next_code_point to give either a decoded code point or none for one skipped part.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace {

TEST(Utf8, IllFormedPartsAreReplacedOneByMaximalSubpart) {
  struct Case {
    std::string bytes, lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A truncated sequence is one subpart, so "\xF0\x9F\x98" then "a" gives one r before "a". Bytes
  // that can never start a valid sequence, such as "\xC0\xAF", give one r each.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // cut short
      {"\xF0\x9F\x98"
       "a",
       r + "a"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xBF", r + r},                  // lone continuation bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(common::to_string_lossy(c.bytes), c.lossy);
    EXPECT_EQ(common::into_string_lossy(c.bytes), c.lossy);
    // Validity is expected exactly when lossy conversion leaves the bytes unchanged.
    EXPECT_EQ(common::is_valid_utf8(c.bytes), c.bytes == c.lossy);
  }
}

// ASCII is skipped a word at a time: a sequence anywhere in or after a word, and at the very end
// of the text, is still judged.
TEST(Utf8, SequencesAreJudgedAtEveryPositionAmongAscii) {
  const std::string r = "\xEF\xBF\xBD";
  // Each size from 0 to 19 and each insertion point from 0 to size are tried, so the sequence
  // lands at every offset, the very end included.
  for (std::size_t size = 0; size <= 19; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", at " << at);
      const std::string before(at, 'a'), after(size - at, 'b');
      EXPECT_TRUE(common::is_valid_utf8(before + "\xC3\xA9" + after));
      EXPECT_FALSE(common::is_valid_utf8(before + "\xFF" + after));
      EXPECT_FALSE(common::is_valid_utf8(before + "\xE2\x82" + after));
      EXPECT_EQ(common::to_string_lossy(before + "\xFF" + after), before + r + after);
      EXPECT_EQ(common::into_string_lossy(before + "\xE2\x82" + after), before + r + after);
      EXPECT_EQ(common::to_string_lossy(before + "\xF0\x9F\x98\x80" + after),
                before + "\xF0\x9F\x98\x80" + after);
    }
  }
}

TEST(Utf8, NextCodePointDecodesOneSequenceOrStepsOverOneIllFormedPart) {
  struct Step {
    std::optional<char32_t> cp;
    std::size_t at;  // after the step
  };
  struct Case {
    std::string bytes;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{U'a', 1}, {U'é', 3}, {U'€', 6}, {U'😀', 10}}},
      {"\xE2\x82"
       "a",
       {{std::nullopt, 2}, {U'a', 3}}},
      {"\xC0\xA0", {{std::nullopt, 1}, {std::nullopt, 2}}},  // an overlong space is no space
      {"\xF4\x8F\xBF\xBF", {{U'\U0010FFFF', 4}}},
      {"\xF0\x9F\x98", {{std::nullopt, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t at = 0;
    for (const Step& s : c.steps) {
      // next_code_point moves `at` in place, so each step starts where the previous one ended.
      EXPECT_EQ(common::next_code_point(c.bytes, at), s.cp);
      EXPECT_EQ(at, s.at);
    }
    // Checks that the listed steps use up every byte.
    EXPECT_EQ(at, c.bytes.size());
  }
}

}  // namespace
