#include "base64/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using base64::base64_decode;
using base64::base64_encode;

TEST(Base64, KnownVectors) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"<html>\xc3\xa9</html>", "PGh0bWw+w6k8L2h0bWw+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
  // Every byte value at every position of the last group, across several group counts.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t len = 0; len <= all.size(); ++len) {
    const std::string bytes = all.substr(all.size() - len) + all.substr(0, len);
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << len << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), bytes) << len;
  }
}

TEST(Base64, RejectsNonCanonicalTextWithExactDiagnostics) {
  struct Case {
    std::string text, error;
  } cases[] = {
      // Bytes outside the alphabet name their value and offset.
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"-_==", "Invalid symbol 45, offset 0."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {std::string("Zm\xc3\xa9", 4), "Invalid symbol 195, offset 2."},
      {std::string("Zm9\0", 4), "Invalid symbol 0, offset 3."},
      // "=" anywhere but the final padding is a symbol in the wrong place.
      {"Zg==Zm8=", "Invalid symbol 61, offset 2."},
      {"Z=g=", "Invalid symbol 61, offset 1."},
      // A lone symbol in the last group cannot make a byte.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 8"},
      // Padding missing, short, or too long.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"=", "Invalid padding"},
      // Unused bits of the last symbol set: these would decode to the same bytes as "Zg==", "Zm8=".
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
      {"Zm9vZ/==", "Invalid last symbol 47, offset 5."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(Base64, AcceptedTextIsExactlyTheEncodingOfItsBytes) {
  // Canonical decoding: any text that decodes re-encodes to itself, so one byte string has one
  // text. Random texts over the alphabet and "=" hit both outcomes often.
  std::mt19937 rng(12345);
  const std::string symbols = "AZaz09+/=Qg=w-";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 13, ' ');
    for (char& c : text) c = symbols[rng() % symbols.size()];
    auto decoded = base64_decode(text);
    if (!decoded.ok()) continue;
    ++accepted;
    EXPECT_EQ(base64_encode(decoded.value()), text);
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
