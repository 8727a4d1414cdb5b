#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

std::string reader_error(const std::string& text) {
  try {
    auto ignored = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ParseJson, RefusesNestingBeyondTheLimitAndKeepsTheReadersOwnErrors) {
  const std::string deep = common::json_too_deep_text();
  EXPECT_EQ(deep, "JSON nested deeper than 128 levels");
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  for (const auto& c : std::vector<Case>{
           {nested(128, '[', ']'), ""},
           {nested(129, '[', ']'), deep},
           {objects, deep},
           {"{\"x\":" + nested(127, '[', ']') + "}", ""},
           {"[\"" + std::string(1000, '[') + "\"]", ""},  // brackets in a text are no nesting
           {std::string(1'000'000, '['), deep},           // refused before it ends
           {"{\"a\":1} x", reader_error("{\"a\":1} x")},
           {"", reader_error("")},
           {"[1,]", reader_error("[1,]")},
       }) {
    auto parsed = common::parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.text.substr(0, 40);
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 40);
    }
  }
}

// The reader's text quotes the token it stopped at, which may be most of the answer: the error
// quotes a short excerpt of it.
TEST(ParseJson, AnErrorQuotesAnExcerptOfTheToken) {
  const std::string text = "\"" + std::string(1'000'000, 'a') + "\n\"";
  const std::string reader = reader_error(text);
  const std::string quote = "last read: '";
  ASSERT_NE(reader.find(quote + "\"aaa"), std::string::npos) << reader.substr(0, 300);
  auto parsed = common::parse_json(text);
  ASSERT_FALSE(parsed.ok());
  // The token is the opening quotation mark, the letters and "<U+000A>": 1,000,009 bytes.
  EXPECT_EQ(parsed.error(), reader.substr(0, reader.find(quote) + quote.size()) + "\"" +
                                std::string(119, 'a') + "\u2026 (1000009 bytes in all)'");
}

TEST(ParseJson, ReadsTheSameValueAsTheReader) {
  const std::string text = R"({"b":[1,-2,3.5,true,null,"\u00e9"],"a":{"c":{}}})";
  auto parsed = common::parse_json(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value(), nlohmann::json::parse(text));
}

// The size matches what the JSON writer writes, for every byte below 0x80 at every place in a
// word of eight, and for text of several bytes a character.
TEST(JsonStringSize, IsTheSizeTheWriterWrites) {
  std::vector<std::string> texts = {"", "plain ascii text",
                                    "caf\xC3\xA9 \xF0\x9F\x99\x82 \xE2\x82\xAC",
                                    std::string(1000, '\x01') + "tail"};
  for (int c = 0; c < 0x80; ++c) {
    for (size_t at = 0; at < 9; ++at) {
      std::string text(17, 'x');
      text[at] = static_cast<char>(c);
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(nlohmann::json(text).dump());
    EXPECT_EQ(common::json_string_size(text), nlohmann::json(text).dump().size());
  }
}

}  // namespace
