/*
 * Tests the semver parser, printer and ordering with fixed tables and a randomized round trip.
 * must_parse turns a parse failure into a recorded test failure so that each test can go on. The
 * tables pin the exact Version parts, the normal-form output and the exact error texts. The
 * ordering test walks strictly ascending chains and compares pairs both ways. The random test
 * builds text from version-like pieces and checks that accepted text prints back unchanged and
 * that order and equality agree.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using semver::parse_version;
using semver::Version;

// ADD_FAILURE records a non-fatal failure naming the text and the error. The default Version
// returned then makes the caller's own comparisons fail as well, instead of reading a value from a
// failed result.
Version must_parse(const std::string& text) {
  auto v = parse_version(text);
  if (!v.ok()) ADD_FAILURE() << text << ": " << v.error();
  return v.ok() ? v.value() : Version{};
}

TEST(Semver, ParsesPartsAndWritesNormalForm) {
  // Each text is already in normal form, so printing the parsed Version must reproduce it. The
  // cases cover the largest 64-bit major, a 23-digit pre-release number kept as text, and build
  // identifiers "007" and "00" whose leading zeros survive.
  struct Case {
    std::string text;
    Version expected;
  } cases[] = {
      {"0.1.39", {0, 1, 39, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.2.3+build.007", {1, 2, 3, {}, {"build", "007"}}},
      {"1.2.3-rc-1.0a.-+exp.sha.5114f85",
       {1, 2, 3, {"rc-1", "0a", "-"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+0.00", {1, 0, 0, {}, {"0", "00"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
      {"1.0.0-99999999999999999999999", {1, 0, 0, {"99999999999999999999999"}, {}}},
  };
  for (const auto& c : cases) {
    const Version v = must_parse(c.text);
    // The defaulted == compares every field, including both identifier lists.
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(semver::to_string(v), c.text);
  }
  // This checks printing of a Version built directly rather than parsed.
  EXPECT_EQ(semver::to_string(Version{1, 2, 0, {"beta", "2"}, {"x"}}), "1.2.0-beta.2+x");
}

TEST(Semver, RejectsMalformedTextWithClearErrors) {
  // Offsets count bytes from 0, so in "1.2.0 " the blank is at offset 5. In the last case only the
  // first byte above 0x7F is reported, in hex.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.2.0", "unexpected character 'v' at offset 0 in major version number"},
      {" 1.2.0", "unexpected character byte 0x20 at offset 0 in major version number"},
      {"1.2.0 ", "unexpected character byte 0x20 at offset 5 after patch version number"},
      {"1", "unexpected end of input after major version number, expected a dot"},
      {"1.2", "unexpected end of input after minor version number, expected a dot"},
      {"1.2.", "unexpected end of input in patch version number"},
      {"1..3", "unexpected character '.' at offset 2 in minor version number"},
      {"1.2-3", "unexpected character '-' at offset 3 after minor version number, expected a dot"},
      {"1.2.3.4", "unexpected character '.' at offset 5 after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' at offset 7 in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-a+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' at offset 7 in build metadata"},
      {"1.2.3+\xc3\xa9", "unexpected character byte 0xC3 at offset 6 in build metadata"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    // ASSERT stops the test when a text is wrongly accepted, so error() below is never read from a
    // successful result.
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each list is strictly ascending; every pair is checked both ways.
  const std::vector<std::vector<std::string>> chains = {
      {"0.1.39-beta", "0.1.39", "0.1.39+1", "0.1.39+2"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"0.9.99", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "18446744073709551615.0.0"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-A", "1.0.0-Z", "1.0.0-a"},
      // Build metadata: none lowest, numeric by value, more leading zeros above, numeric below
      // alphanumeric, ASCII order, longer list above its prefix.
      {"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10",
       "1.0.0+100000000000000000000", "1.0.0+-", "1.0.0+A", "1.0.0+a", "1.0.0+a.0", "1.0.0+a.b"},
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2", "1.0.0-rc.2+0"},
      {"1.0.0+0", "1.0.0+0.0", "1.0.0+00", "1.0.0+0a"},
  };
  // The j loop covers every later item of a chain with <, > and !=. Each item is also compared
  // with itself and with a second parse of its text. In the last chain, ["0","0"] < ["00"] because
  // "00" ranks above "0" at equal value before list length is reached.
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Version a = must_parse(chain[i]);
      EXPECT_TRUE((a <=> a) == 0) << chain[i];
      EXPECT_EQ(a, must_parse(chain[i]));
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        const Version b = must_parse(chain[j]);
        EXPECT_TRUE(a < b) << chain[i] << " < " << chain[j];
        EXPECT_TRUE(b > a) << chain[j] << " > " << chain[i];
        EXPECT_NE(a, b) << chain[i] << " != " << chain[j];
      }
    }
  }
}

TEST(Semver, AcceptedTextIsItsOwnNormalForm) {
  // Parsing is strict, so a text that parses is written back unchanged, and its order agrees with
  // equality.
  // Texts built from version-like pieces, some of them bad, so both outcomes are common.
  std::mt19937 rng(777);
  // The fixed seed makes every run draw the same texts. Bad pieces such as "01", "", "x", "00" and
  // "a_b" make rejections common.
  const std::vector<std::string> numbers = {"0", "1", "2", "10", "01", "", "x"};
  const std::vector<std::string> ids = {"0", "1", "01", "00", "a", "Z-", "-", "0a", "", "a_b"};
  const auto pick = [&rng](const std::vector<std::string>& from) {
    return from[rng() % from.size()];
  };
  // Writes the separator and then one to three identifiers joined by dots, since rng()%3 adds zero
  // to two more.
  const auto list = [&](const char* sep) {
    std::string out = sep + pick(ids);
    for (unsigned n = rng() % 3; n > 0; --n) out += "." + pick(ids);
    return out;
  };
  std::vector<Version> accepted;
  for (int round = 0; round < 20000; ++round) {
    std::string text = pick(numbers) + "." + pick(numbers) + "." + pick(numbers);
    if (rng() % 2) text += list("-");
    if (rng() % 2) text += list("+");
    auto v = parse_version(text);
    // Rejected texts are skipped; only accepted ones are checked and kept.
    if (!v.ok()) continue;
    // Parsing is strict, so accepted text must already be in normal form.
    EXPECT_EQ(semver::to_string(v.value()), text);
    accepted.push_back(v.value());
  }
  // Without enough accepted texts, the checks below would cover almost nothing.
  ASSERT_GT(accepted.size(), 50u);
  // Only neighbours in draw order are compared. 0 <=> (b <=> a) reverses the opposite comparison,
  // so it must equal a <=> b.
  for (std::size_t i = 0; i + 1 < accepted.size(); ++i) {
    const auto& a = accepted[i];
    const auto& b = accepted[i + 1];
    EXPECT_EQ((a <=> b) == 0, a == b) << semver::to_string(a) << " " << semver::to_string(b);
    EXPECT_EQ(a <=> b, 0 <=> (b <=> a)) << semver::to_string(a) << " " << semver::to_string(b);
  }
}

}  // namespace
