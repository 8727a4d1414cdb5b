// What the program relies on from the parser: its serialisation, its error texts, and that any
// byte string is handled and parses to a fixpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.hpp"

namespace {

struct Serialised {
  const char* input;
  const char* href;
};

TEST(UrlSerialisation, CallersForms) {
  const Serialised cases[] = {
      // Home pages written without a trailing "/" get the path "/".
      {"https://www.youtube.com", "https://www.youtube.com/"},
      {"https://rutube.ru", "https://rutube.ru/"},
      // Scheme and host lower case, default port dropped, query and fragment kept.
      {"HTTPS://WWW.YouTube.COM:443/watch?v=AbC_12&t=1#Frag",
       "https://www.youtube.com/watch?v=AbC_12&t=1#Frag"},
      {"http://localhost:3000/", "http://localhost:3000/"},
      // Braces in a path are encoded, so an endpoint template holds "%7B%7B...%7D%7D".
      {"https://qim.app/api/desktop/update/{{target}}/{{current_version}}",
       "https://qim.app/api/desktop/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D"},
      // Every character ASCII: IDNA for hosts, UTF-8 percent-encoding elsewhere.
      {"https://Пример.рф/путь?q=д#я",
       "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B4#%D1%8F"},
      {"https://vk.com/video-1_2?list=a b", "https://vk.com/video-1_2?list=a%20b"},
      // Data URLs keep their opaque path as written.
      {"data:text/html;base64,PGgxPkk8L2gxPg==", "data:text/html;base64,PGgxPkk8L2gxPg=="},
      {"data:text/html,<p>a b</p>", "data:text/html,<p>a b</p>"},
      {" \t https://qim.app/a\n/b \x01", "https://qim.app/a/b"},
      {"https://qim.app/a/./b/../c", "https://qim.app/a/c"},
      {"https://[::FFFF:127.0.0.1]:8443/", "https://[::ffff:7f00:1]:8443/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      // An ill-formed UTF-8 byte becomes U+FFFD, encoded.
      {"https://qim.app/\xff", "https://qim.app/%EF%BF%BD"},
      {"https://a:00000000000000000000000000443/", "https://a/"},
      // "<" or ">" followed by U+0338 is a symbol UTS #46 maps to, as the web engine reads it.
      {"https://a.<\xcc\xb8/", "https://a.xn--gdh/"},
  };
  for (const auto& c : cases) {
    auto u = url::parse_url(c.input);
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

TEST(UrlSerialisation, Components) {
  auto u = url::parse_url("HTTPS://User:P%40ss@QIM.app:8443/app/home?x=1#top");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "P%40ss");
  EXPECT_EQ(u->host(), "qim.app:8443");
  EXPECT_EQ(u->hostname(), "qim.app");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->pathname(), "/app/home");
  EXPECT_EQ(u->search(), "?x=1");
  EXPECT_EQ(u->hash(), "#top");
  EXPECT_EQ(u->origin(), "https://qim.app:8443");

  auto data = url::parse_url("data:text/html;base64,AAAA");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->scheme(), "data");
  EXPECT_EQ(data->host(), "");
  EXPECT_EQ(data->pathname(), "text/html;base64,AAAA");
  EXPECT_EQ(data->origin(), "null");
}

TEST(UrlParse, AgainstBase) {
  auto base = url::parse_url("https://qim.app/app/home?x#y");
  ASSERT_TRUE(base.ok());
  const Serialised cases[] = {
      {"/auth", "https://qim.app/auth"},      {"settings", "https://qim.app/app/settings"},
      {"../../../x", "https://qim.app/x"},    {"?q", "https://qim.app/app/home?q"},
      {"#f", "https://qim.app/app/home?x#f"}, {"//other.example/p", "https://other.example/p"},
      {"", "https://qim.app/app/home?x"},
  };
  for (const auto& c : cases) {
    auto u = url::parse_url(c.input, base.value());
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

TEST(UrlParse, ErrorTexts) {
  const std::pair<std::string, const char*> cases[] = {
      {"app/home", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"http://:80/", "empty host"},
      {"https://qim.app:65536/", "invalid port number"},
      {"https://qim.app:99999999999999999999999/", "invalid port number"},
      {"https://qim.app:8a/", "invalid port number"},
      {"https://qim app/", "invalid domain character"},
      {"https://qim%2Fapp/", "invalid domain character"},
      {"https://a%00b/", "invalid domain character"},
      {std::string("https://a\0b/", 12), "invalid domain character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"sc://a b/", "invalid host character"},
      // UTS #46 refuses U+FFFD; a mapping to a forbidden code point (U+00A8 holds a space) and a
      // domain ending in a number fail at the steps after it.
      {"https://\xef\xbf\xbd.example/", "invalid domain name"},
      {"https://\xc2\xa8/", "invalid domain character"},
      // An ASCII domain is checked as written, any other as UTS #46 gives it: "<" and U+0338
      // become U+226E, the second "<" stays.
      {"https://a<b/", "invalid domain character"},
      {"https://<\xcc\xb8</", "invalid domain character"},
      {"https://\xc2\xa1.1/", "invalid IPv4 address"},
      {"https://\xc2\xad/", "empty host"},
  };
  for (const auto& [input, text] : cases) {
    auto u = url::parse_url(input);
    ASSERT_FALSE(u.ok()) << input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), text) << input;
  }
}

TEST(UrlParse, NulInsideInputIsData) {
  const std::string input("https://a/\0x?\0y#\0z", 18);
  auto u = url::parse_url(input);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->href(), "https://a/%00x?%00y#%00z");
}

// A parsed URL's serialisation parses back to itself.
void expect_fixpoint(const url::Url& u, const std::string& from) {
  auto again = url::parse_url(u.href());
  ASSERT_TRUE(again.ok()) << from << " -> " << u.href() << ": " << again.error();
  EXPECT_EQ(again->href(), u.href()) << from;
}

TEST(UrlParse, WptResultsAreFixpoints) {
  const char* path = WPT_URL_DATA "/urltestdata.json";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot open " << path;
  for (const auto& c : nlohmann::json::parse(file)) {
    if (!c.is_object() || c.value("failure", false)) continue;
    const std::string input = c["input"];
    auto u = c["base"].is_string()
                 ? url::parse_url(input, url::parse_url(c["base"].get<std::string>()).value())
                 : url::parse_url(input);
    if (u.ok()) expect_fixpoint(u.value(), input);
  }
}

// Random byte strings drawn mostly from the characters the state machine reacts to: none may
// crash, and each that parses must be a fixpoint. Run under the sanitizers too.
TEST(UrlParse, ArbitraryBytes) {
  static constexpr char kAlphabet[] =
      "/\\:@[]%.?#|^ \t\nAaXx0129fe-+~{}<>\"'`\x7f\x01\x80\xbf\xc3\xa9\xe2\x98\x83\xf0\xff";
  auto base = url::parse_url("https://qim.app/a/b?c#d");
  auto file_base = url::parse_url("file:///C:/dir/f");
  ASSERT_TRUE(base.ok() && file_base.ok());
  const char* prefixes[] = {"", "https://", "file:", "sc:", "http://[", "data:", "//"};
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 30000; ++i) {
    std::string input = prefixes[next() % std::size(prefixes)];
    for (auto n = next() % 40; n > 0; --n) input += kAlphabet[next() % (sizeof kAlphabet - 1)];
    const url::Url* bases[] = {nullptr, &base.value(), &file_base.value()};
    for (const url::Url* b : bases) {
      auto u = b ? url::parse_url(input, *b) : url::parse_url(input);
      if (u.ok())
        expect_fixpoint(u.value(), input);
      else
        EXPECT_FALSE(u.error().empty());
    }
  }
}

TEST(UrlParse, LongInputsStayLinear) {
  std::string dots = "https://qim.app/";
  for (int i = 0; i < 200000; ++i) dots += "../a/";
  auto u = url::parse_url(dots);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->pathname(), "/a/");
  std::string host = "https://" + std::string(100000, 'a') + "." + std::string(100000, '9');
  EXPECT_EQ(url::parse_url(host).error(), "invalid IPv4 address");
  EXPECT_EQ(url::parse_url("https://" + std::string(300000, '[')).error(), "invalid IPv6 address");
}

}  // namespace
