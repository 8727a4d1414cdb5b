/*
 * Checks the provider tables against sample links. Each case text has its placeholders replaced by
 * the configured hosts, then is matched with is_provider_link under one table key. The pattern
 * tests fix which hosts, schemes, paths and identifiers each service accepts. A cross test checks
 * that every table entry rejects the other services' links. The remaining tests cover the table's
 * order and one-time construction across threads, exact key lookup, the title fallback and the
 * picker's user agent.
 */
#include "provider_browser/providers.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <span>
#include <thread>
#include <vector>

#include "provider_browser/hosts.hpp"

namespace provider_browser {
namespace {

// Case texts name the configured hosts as {yt}, {ytb}, {vk} and {rt}.
std::string expand(std::string text) {
  // Replacing {yt} before {ytb} is harmless: "{yt}" needs a closing brace right after "yt", so it
  // never matches inside "{ytb}".
  const std::pair<std::string_view, std::string_view> hosts[] = {{"{yt}", QIM_YOUTUBE_HOST},
                                                                 {"{ytb}", QIM_YOUTUBE_SHORT_HOST},
                                                                 {"{vk}", QIM_VK_HOST},
                                                                 {"{rt}", QIM_RUTUBE_HOST}};
  for (auto [name, host] : hosts) {
    // Each search resumes where the host was just written, so every occurrence is replaced; a text
    // with two {vk} ends with two hosts.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), host);
    }
  }
  return text;
}

// One sample link, still holding placeholders, and whether the pattern is expected to accept it.
struct LinkCase {
  const char* text;
  bool matches;
};

void expect_links(std::string_view key, std::span<const LinkCase> cases) {
  const ProviderPattern* entry = find_pattern(key);
  // ASSERT returns only from this helper, so a missing key fails the test and skips the
  // dereference below instead of crashing.
  ASSERT_NE(entry, nullptr);
  for (const auto& c : cases) {
    std::string text = expand(c.text);
    // The streamed key and expanded text identify the failing case, since cases carry no index.
    EXPECT_EQ(is_provider_link(*entry->pattern, text), c.matches) << key << ": " << text;
  }
}

TEST(ProviderPatterns, YouTube) {
  // Together the cases require an 11-character identifier of letters, digits, '_' or '-' and v as
  // the first query parameter. They also require a lowercase path, only the bare, www or m host,
  // and http or https. The link must start the text: a leading space or a link inside another
  // address's query is refused.
  const LinkCase cases[] = {
      {"https://www.{yt}/watch?v=dQw4w9WgXcQ", true},
      {"https://www.{yt}/watch?v=dQw4w9WgXcQ&t=42s&list=PL1#c", true},
      {"https://www.{yt}/watch?v=ab_CD-12_x9", true},
      {"https://www.{yt}/watch?v=dQw4w9WgXcQX", true},  // 12: 11 suffice
      {"https://www.{yt}/watch?v=dQw4w9WgXc", false},   // 10
      {"https://www.{yt}/watch?v=dQw4w9WgX!Q", false},
      {"https://www.{yt}/watch?list=PL1&v=dQw4w9WgXcQ", false},
      {"https://www.{yt}/shorts/dQw4w9WgXcQ", true},
      {"https://www.{yt}/v/dQw4w9WgXcQ", true},
      {"https://www.{yt}/embed/dQw4w9WgXcQ", true},
      {"https://www.{yt}/live/dQw4w9WgXcQ?si=x", true},
      {"https://www.{yt}/clip/dQw4w9WgXcQ", false},
      {"https://www.{yt}/Watch?v=dQw4w9WgXcQ", false},
      {"https://{yt}/watch?v=dQw4w9WgXcQ", true},
      {"https://m.{yt}/watch?v=dQw4w9WgXcQ", true},
      {"http://www.{yt}/watch?v=dQw4w9WgXcQ", true},
      {"https://music.{yt}/watch?v=dQw4w9WgXcQ", false},
      {"https://{ytb}/dQw4w9WgXcQ", true},
      {"https://www.{ytb}/dQw4w9WgXcQ", true},
      {"https://m.{ytb}/dQw4w9WgXcQ?t=1", true},
      {"https://{ytb}/dQw4w9WgXc", false},
      {"https://{ytb}/watch?v=dQw4w9WgXcQ", false},
      {"https://www.{yt}/", false},
      {"https://www.{yt}/results?search_query=dQw4w9WgXcQ", false},
      {"https://www.{yt}.example/watch?v=dQw4w9WgXcQ", false},
      {"https://not{yt}/watch?v=dQw4w9WgXcQ", false},
      {"ftp://www.{yt}/watch?v=dQw4w9WgXcQ", false},
      {"https://evil.example/?u=https://www.{yt}/watch?v=dQw4w9WgXcQ", false},
      {" https://www.{yt}/watch?v=dQw4w9WgXcQ", false},
  };
  expect_links("youtube", cases);
}

TEST(ProviderPatterns, VkVideo) {
  // VK links are video or clip, an optional '-', then digits, '_' and digits; both number groups
  // must be present and the path is case-sensitive.
  const LinkCase cases[] = {
      {"https://{vk}/video-123_456", true},
      {"https://{vk}/video123_456", true},
      {"https://{vk}/clip-1_2", true},
      {"https://{vk}/clip1_2?from=feed", true},
      {"https://www.{vk}/video-123_456", true},
      {"https://m.{vk}/video-123_456", true},
      {"http://{vk}/video-123_456", true},
      {"https://{vk}/video_123", false},
      {"https://{vk}/videos", false},
      {"https://{vk}/clip-_1", false},
      {"https://{vk}/video-123", false},
      {"https://{vk}/video-123_", false},
      {"https://{vk}/video", false},  // the home page
      {"https://{vk}/VIDEO-1_2", false},
      {"https://music.{vk}/video-1_2", false},
      {"https://evil.example/https://{vk}/video-1_2", false},
  };
  expect_links("vk", cases);
}

TEST(ProviderPatterns, Rutube) {
  // Rutube accepts video/ or shorts/ with a non-empty identifier that doesn't start with '-', or
  // play/embed/; unlike the other services, its m host is refused.
  const LinkCase cases[] = {
      {"https://{rt}/video/3f2a9c0d1e/", true},
      {"https://{rt}/video/a", true},
      {"https://www.{rt}/video/abc123", true},
      {"https://{rt}/shorts/x1", true},
      {"https://{rt}/play/embed/123456", true},
      {"http://{rt}/video/abc", true},
      {"https://{rt}/video/", false},
      {"https://{rt}/video/-abc", false},
      {"https://{rt}/play/abc", false},
      {"https://m.{rt}/video/abc", false},
      {"https://{rt}/", false},  // the home page
      {"https://evil.example/?next=https://{rt}/video/abc", false},
  };
  expect_links("rutube", cases);
}

TEST(ProviderPatterns, LinksOfOneServiceAreIgnoredByTheOthers) {
  const std::pair<const char*, const char*> links[] = {
      {"youtube", "https://www.{yt}/watch?v=dQw4w9WgXcQ"},
      {"youtube", "https://{ytb}/dQw4w9WgXcQ"},
      {"vk", "https://{vk}/video-123_456"},
      {"rutube", "https://{rt}/video/abc123"},
  };
  // Every pattern is tried on every link, and a match is expected exactly when the entry's key is
  // the link's owner. For example, the {ytb} link must match the youtube entry and fail the vk and
  // rutube ones.
  for (const auto& entry : provider_patterns()) {
    for (auto [owner, link] : links) {
      std::string text = expand(link);
      EXPECT_EQ(is_provider_link(*entry.pattern, text), entry.key == owner)
          << entry.key << ": " << text;
    }
  }
}

TEST(ProviderPatterns, TableIsInOrderAndBuiltOnceAcrossThreads) {
  constexpr int kThreads = 8;
  // The barrier releases all eight threads together, so their first calls to provider_patterns
  // race; equal addresses in `seen` show that one table was handed to all of them.
  std::barrier start(kThreads);
  std::vector<const ProviderPatterns*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &provider_patterns();
    });
  }
  for (auto& t : threads) t.join();
  for (auto* table : seen) EXPECT_EQ(table, seen[0]);

  const auto& table = provider_patterns();
  EXPECT_EQ(table[0].key, "youtube");
  EXPECT_EQ(table[1].key, "vk");
  EXPECT_EQ(table[2].key, "rutube");
  // find_pattern must return the address of the table's own entry, not of a copy, for every key.
  for (const auto& entry : table) EXPECT_EQ(find_pattern(entry.key), &entry);
}

TEST(Providers, KeysAreWholeCaseSensitiveTexts) {
  struct Case {
    const char* key;
    const char* home_page;
    const char* title;
  };
  const Case known[] = {
      {"youtube", "https://www.{yt}", "YouTube"},
      {"vk", "https://{vk}/video", "VK Видео"},
      {"rutube", "https://{rt}", "Rutube"},
  };
  for (const auto& c : known) {
    auto p = find_provider(c.key);
    ASSERT_TRUE(p) << c.key;
    EXPECT_EQ(p->home_page, expand(c.home_page));
    EXPECT_EQ(p->default_title, c.title);
  }
  // 13 is the UTF-8 byte count of the title: "VK " takes 3 bytes and each of the five Cyrillic
  // letters takes 2.
  EXPECT_EQ(find_provider("vk")->default_title.size(), 13u);

  // Near misses all fail both lookups: another letter case, a leading or trailing space or
  // newline, an empty key, a prefix and an extended key.
  for (std::string_view key :
       {"YouTube", " vk", "vk ", "VK", "RUTUBE", "", "you", "youtube2", "vk\n"}) {
    EXPECT_FALSE(find_provider(key)) << '"' << key << '"';
    EXPECT_EQ(find_pattern(key), nullptr) << '"' << key << '"';
  }
  // A three-byte key ending in NUL must also fail, so the lookup compares the whole view rather
  // than stopping at the NUL.
  EXPECT_FALSE(find_provider(std::string_view("vk\0", 3)));
}

TEST(Providers, TitleIsTrimmedOnlyToDecide) {
  struct Case {
    std::optional<std::string> given;
    const char* expected;
  };
  // The default is chosen when the given title is absent, empty or only white space, ASCII or
  // Unicode (no-break, em and ideographic spaces, line separator). Any other title is returned
  // exactly as given, with its spaces kept.
  const Case cases[] = {
      {std::nullopt, "Rutube"},
      {"", "Rutube"},
      {"   ", "Rutube"},
      {"\t\r\n\v\f", "Rutube"},
      {"\u00a0\u2003\u3000\u2028", "Rutube"},
      {"My pick", "My pick"},
      {"  My pick  ", "  My pick  "},
      {"\u2003Видео\u2003", "\u2003Видео\u2003"},
      {"\u200b", "\u200b"},  // zero-width space is not white space
      {" \xff ", " \xff "},  // an invalid byte is kept, not taken for space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_title(c.given, "Rutube"), c.expected) << c.given.value_or("<none>");
  }
}

TEST(Providers, PickerUserAgent) {
  // With the fixed prefix and suffix checked below, the length pins down how much lies between
  // them: 122 bytes in all.
  EXPECT_EQ(PICKER_USER_AGENT.size(), 122u);
  EXPECT_TRUE(PICKER_USER_AGENT.starts_with("Mozilla/5.0 (X11; Linux x86_64) "));
  EXPECT_TRUE(PICKER_USER_AGENT.ends_with(" QIMPickerBrowser/1.0"));
}

}  // namespace
}  // namespace provider_browser
