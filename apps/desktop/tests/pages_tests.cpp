// The embedded pages, their data addresses and the main window's init script.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base64/base64.hpp"
#include "pages.hpp"

namespace {

using namespace desktop;

std::string read_file(const std::string& name) {
  std::ifstream in(std::string(QIM_TEST_PAGES_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string decode_data_url(const std::string& address) {
  const std::string prefix = "data:text/html;base64,";
  EXPECT_EQ(address.rfind(prefix, 0), 0u);
  auto r = base64::base64_decode(address.substr(prefix.size()));
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : "";
}

TEST(EmbeddedPages, AreTheFilesByteForByte) {
  EXPECT_EQ(SPLASH_HTML, read_file("splash.html"));
  EXPECT_EQ(OFFLINE_FALLBACK_HTML, read_file("offline.html"));
  EXPECT_EQ(UPDATE_BANNER_SCRIPT, read_file("update-banner.js"));
  EXPECT_EQ(LOADED_REPORT_SCRIPT, read_file("loaded-report.js"));
  EXPECT_EQ(count(SPLASH_HTML, "__VERSION__"), 1u);
  EXPECT_EQ(count(OFFLINE_FALLBACK_HTML, "__APP_URL__"), 1u);
}

TEST(DataAddresses, CarryThePagesWithTheirPlaceholdersFilled) {
  std::string splash = decode_data_url(splash_address());
  EXPECT_EQ(count(splash, "__VERSION__"), 0u);
  EXPECT_EQ(count(splash, "v0.1.39<"), 1u);
  EXPECT_EQ(splash.size(), SPLASH_HTML.size() - std::string("__VERSION__").size() + 6);

  std::string offline = decode_data_url(offline_address());
  EXPECT_EQ(count(offline, "__APP_URL__"), 0u);
  EXPECT_EQ(count(offline, "replace('" + APP_URL + "')"), 1u);
  // The address stands inside a single-quoted script text.
  EXPECT_EQ(APP_URL.find_first_of("'\\"), std::string::npos);
  EXPECT_EQ(APP_URL.substr(APP_URL.size() - 4), "/app");
}

// Two whole scripts, each one function expression called at once, the banner first.
TEST(MainInitScript, IsTheBannerThenTheReport) {
  EXPECT_EQ(MAIN_INIT_SCRIPT,
            std::string(UPDATE_BANNER_SCRIPT) + "\n" + std::string(LOADED_REPORT_SCRIPT));
  for (std::string_view part : {UPDATE_BANNER_SCRIPT, LOADED_REPORT_SCRIPT}) {
    EXPECT_TRUE(part.starts_with("(function")) << part.substr(0, 40);
    EXPECT_TRUE(part.ends_with("})();\n")) << part.substr(part.size() - 40);
  }
}

// The bridge the shell defines, and its optional global object under one name in both parts.
TEST(MainInitScript, BothPartsLookForTheSameGlobals) {
  EXPECT_EQ(count(LOADED_REPORT_SCRIPT, "window.__qimShell;"), 1u);
  EXPECT_EQ(count(LOADED_REPORT_SCRIPT, "window.__qimShellGlobal;"), 1u);
  EXPECT_EQ(count(UPDATE_BANNER_SCRIPT, "window.__qimShellGlobal;"), 1u);
}

}  // namespace
