// The compiled configuration, the context record, the window icon and the access check.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base64/base64.hpp"
#include "build_config.hpp"
#include "context/context.hpp"

namespace {

using namespace context;

// Splits on every occurrence of sep and keeps empty pieces. split("a; b; ", "; ") gives {"a", "b",
// ""}, and text with no sep gives a single piece.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

TEST(ContentSecurityPolicy, IsTheEightDirectivesWithTheBuildsHosts) {
  CspHosts h{"svc.test", "css.test", "files.test", "yt.test", "ytnc.test", "vk.test", "rt.test"};
  EXPECT_EQ(content_security_policy(h),
            "default-src 'self' https://svc.test https://*.svc.test; "
            "connect-src 'self' https://svc.test https://*.svc.test wss://svc.test "
            "wss://*.svc.test; "
            "img-src 'self' data: blob: https:; "
            "media-src 'self' blob: https:; "
            "style-src 'self' 'unsafe-inline' https://css.test; "
            "font-src 'self' data: https://files.test; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
            "frame-src 'self' https://www.yt.test https://yt.test https://www.ytnc.test "
            "https://vk.test https://*.vk.test https://rt.test https://*.rt.test");
}

TEST(ContentSecurityPolicy, NamesNoHostBeyondTheBuildSettings) {
  std::string csp = content_security_policy(build_csp_hosts());
  auto directives = split(csp, "; ");
  ASSERT_EQ(directives.size(), 8u);
  auto hosts = build_csp_hosts();
  std::vector<std::string> allowed = {hosts.service,
                                      hosts.font_css,
                                      hosts.font_file,
                                      hosts.youtube,
                                      "www." + hosts.youtube,
                                      "www." + hosts.youtube_nocookie,
                                      hosts.vk,
                                      hosts.rutube};
  for (const auto& d : directives) {
    for (const auto& src : split(d, " ")) {
      auto at = src.find("://");
      if (at == std::string::npos) continue;
      std::string host = src.substr(at + 3);
      if (host.rfind("*.", 0) == 0) host = host.substr(2);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), host), allowed.end()) << src;
    }
  }
}

// The expected version and addresses are tied to the current build constants, so changing
// APP_VERSION or APP_URL means updating this test.
TEST(AppSettings, HoldTheProductValuesAndOneUpdaterEntry) {
  AppSettings s = build_app_settings();
  EXPECT_EQ(s.product_name, "QIM");
  EXPECT_EQ(s.version, "0.1.39");
  EXPECT_EQ(s.identifier, "com.qim.desktop");
  EXPECT_TRUE(s.windows.empty());
  ASSERT_TRUE(s.dev_url && s.frontend_dist);
  EXPECT_EQ(s.dev_url->href(), "http://localhost:3000/");
  EXPECT_EQ(s.frontend_dist->href(), std::string(desktop::build::SERVICE_ORIGIN) + "/app");
  EXPECT_EQ(s.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  ASSERT_EQ(s.plugins.size(), 1u);
  const auto& u = s.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  // The test checks the order of the keys, not only that they are present, because the updater
  // object is ordered.
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "endpoints", "pubkey"}));
  EXPECT_EQ(u["active"], true);
  ASSERT_EQ(u["endpoints"].size(), 1u);
  EXPECT_EQ(u["endpoints"][0], std::string(desktop::build::SERVICE_ORIGIN) +
                                   "/api/desktop/update/{{target}}/{{current_version}}");
}

// The pubkey must decode to the key file with each line ending in "\r\n". Splitting on "\r\n" then
// gives three pieces, the last one empty after the final break: a comment line and a base64 line
// that decodes to 42 bytes.
TEST(AppSettings, PubkeyIsTheKeyFileWithCrlfLinesInBase64) {
  std::string pubkey = build_app_settings().plugins["updater"]["pubkey"];
  EXPECT_EQ(pubkey.size(), 156u);
  auto decoded = base64::base64_decode(pubkey);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  std::ifstream in(QIM_TEST_PUBKEY_FILE);
  std::string line, expected;
  while (std::getline(in, line)) expected += line + "\r\n";
  // getline drops line endings, so the expected text was rebuilt above by adding "\r\n" after each
  // line.
  EXPECT_EQ(decoded.value(), expected);
  auto lines = split(decoded.value(), "\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("untrusted comment: ", 0), 0u);
  auto key = base64::base64_decode(lines[1]);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.value().size(), 42u);
}

// An empty AssetTable yields an asset store that finds nothing. The access authority has every
// table empty but one manifest entry per built plugin manifest, in the same key order.
TEST(GeneratedContext, HoldsPackageInfoIconEmptyAssetsAndEmptyTables) {
  GeneratedContext c = build_generated_context(AssetTable{});
  EXPECT_EQ(c.package_info.name, "QIM");
  EXPECT_EQ(c.package_info.package_name, "qim-desktop");
  EXPECT_TRUE(c.package_info.authors.empty() && c.package_info.description.empty());
  auto expected = semver::parse_version("0.1.39");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(c.package_info.version, expected.value());
  EXPECT_EQ(c.package_info.version.major, 0u);
  EXPECT_EQ(c.package_info.version.minor, 1u);
  EXPECT_EQ(c.package_info.version.patch, 39u);

  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.global_api_scripts);
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // Equal data pointers show that the icon refers to the compiled array instead of holding its own
  // copy.
  EXPECT_EQ(c.default_window_icon->rgba.data(), DEFAULT_WINDOW_ICON_RGBA.data());  // not copied

  ASSERT_TRUE(c.assets);
  for (std::string path : {"index.html", "/", ""}) EXPECT_FALSE(find_asset(*c.assets, path));
  EXPECT_TRUE(list_assets(*c.assets).empty());
  EXPECT_TRUE(page_policy_hashes(*c.assets, "index.html").empty());

  const AccessAuthority& a = c.access_authority;
  EXPECT_TRUE(a.allowed_commands.empty() && a.denied_commands.empty());
  EXPECT_TRUE(a.command_scopes.empty() && a.global_scopes.empty());
  EXPECT_TRUE(a.command_scope_cache.empty() && a.global_scope_cache.empty());
  EXPECT_FALSE(a.has_app_manifest);
  ManifestMap manifests = build_plugin_manifests();
  ASSERT_EQ(a.manifests.size(), manifests.size());
  auto it = manifests.begin();
  for (const auto& [key, m] : a.manifests) EXPECT_EQ(key, (it++)->first);
}

// The window icon equals the bundle's 32x32 PNG as an independent decoder reads it.
TEST(WindowIcon, EqualsTheDecodedPng) {
  // Runs the external convert command through the shell to get raw 8-bit RGBA, so that tool must
  // be installed wherever this test runs.
  std::string cmd = std::string("convert '") + QIM_TEST_ICON_PNG + "' -depth 8 RGBA:-";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(p);
  // The buffer is twice the expected size, so extra output shows up as a wrong byte count instead
  // of being cut off silently.
  std::vector<std::uint8_t> pixels(8192);
  size_t n = fread(pixels.data(), 1, pixels.size(), p.get());
  ASSERT_EQ(n, 4096u);
  pixels.resize(n);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), DEFAULT_WINDOW_ICON_RGBA.begin()));
}

const char* CHANNEL = "plugin:__shell|fetch_channel_data";

// With empty tables, anything beginning with "plugin:" is refused with "Command <name> not allowed
// by ACL", except the exact channel-fetch command. Near misses of that command are refused. Names
// without that exact lowercase prefix, such as "get_version" or "Plugin:event|listen", get no
// refusal.
TEST(PageCallCheck, EmptyTablesRefuseEveryPluginCallButTheChannelFetch) {
  AccessAuthority a = assemble_context(build_plugin_manifests(), AccessTables{});
  struct Case {
    std::string command;
    std::optional<std::string> refusal;
  };
  const std::string acl = " not allowed by ACL";
  std::vector<Case> cases = {
      {"plugin:event|listen", "Command plugin:event|listen" + acl},
      {"plugin:event|emit", "Command plugin:event|emit" + acl},
      {"plugin:window|show", "Command plugin:window|show" + acl},
      {"plugin:path|resolve_directory", "Command plugin:path|resolve_directory" + acl},
      {"plugin:updater|check", "Command plugin:updater|check" + acl},
      {"plugin:window|internal_toggle_maximize",
       "Command plugin:window|internal_toggle_maximize" + acl},
      {"plugin:", "Command plugin:" + acl},
      {"plugin:event", "Command plugin:event" + acl},
      {CHANNEL, std::nullopt},
      {std::string(CHANNEL) + "x", "Command " + std::string(CHANNEL) + "x" + acl},
      {"plugin:__shell|fetch_channel_datA", "Command plugin:__shell|fetch_channel_datA" + acl},
      {"get_version", std::nullopt},
      {"no_such_command", std::nullopt},
      {"Plugin:event|listen", std::nullopt},
  };
  // Each label goes into both label fields of the call, and the outcome must be the same for all
  // three labels.
  for (const auto& c : cases)
    for (std::string label : {"main", "splash", "provider-browser"})
      EXPECT_EQ(page_call_check(a, {c.command, label, label, "https://qim.test"}, CHANNEL),
                c.refusal)
          << c.command << " from " << label;
}

// For these three commands, a plugin command, the channel fetch and a plain command, whether
// manifests are present makes no difference to the result.
TEST(PageCallCheck, ManifestsChangeNoOutcome) {
  AccessAuthority with = assemble_context(build_plugin_manifests(), AccessTables{});
  AccessAuthority without = assemble_context(ManifestMap{}, AccessTables{});
  for (std::string cmd : {"plugin:event|listen", CHANNEL, "get_version"})
    EXPECT_EQ(page_call_check(with, {cmd, "main", "main", "null"}, CHANNEL),
              page_call_check(without, {cmd, "main", "main", "null"}, CHANNEL));
}

TEST(ResolveAccess, GrantsMatchByLabelAndOriginAndDenialsWin) {
  AccessTables t;
  AccessGrant main_remote{{"main"}, {}, false, {"https://*.qim.test"}, std::nullopt};
  AccessGrant any_local{{"*"}, {}, true, {}, "s1"};
  t.allowed_commands["plugin:event|listen"] = {main_remote, any_local};
  t.allowed_commands["plugin:window|show"] = {any_local};
  t.denied_commands["plugin:window|show"] = {any_local};
  t.command_scopes["s1"] = {};
  AccessAuthority a = assemble_context({}, std::move(t));
  // Only "s1" is in command_scopes, so assembling caches exactly one command scope.
  EXPECT_EQ(a.command_scope_cache.size(), 1u);
  struct Case {
    AccessCall call;
    size_t grants;  // 0: no access
  };
  // The splash call over https gets nothing, because main_remote names only main and any_local
  // needs the flag. The evil.test call misses the origin glob, window|show is denied despite its
  // grant, and emit has no entry at all.
  std::vector<Case> cases = {
      {{"plugin:event|listen", "main", "main", "https://app.qim.test"}, 1},
      {{"plugin:event|listen", "splash", "splash", "https://app.qim.test"}, 0},
      {{"plugin:event|listen", "main", "main", "https://evil.test"}, 0},
      {{"plugin:event|listen", "splash", "splash", "null", true}, 1},
      {{"plugin:window|show", "main", "main", "null", true}, 0},
      {{"plugin:event|emit", "main", "main", "https://app.qim.test"}, 0},
  };
  for (const auto& c : cases) {
    auto r = resolve_access(a, c.call);
    EXPECT_EQ(r ? r->size() : 0u, c.grants) << c.call.command << " " << c.call.window_label;
  }
  // A grant from resolve_access means no refusal from page_call_check, and no grant means a
  // refusal.
  EXPECT_FALSE(page_call_check(a, cases[0].call, CHANNEL));
  EXPECT_TRUE(page_call_check(a, cases[1].call, CHANNEL));
}

// "*" matches the empty string. "*.a.b" needs the literal ".a.b", so "a.b" fails, and "a*b*c"
// needs the text to end in "c".
TEST(GlobMatch, Table) {
  struct Case {
    const char *pattern, *text;
    bool match;
  };
  for (auto c : std::vector<Case>{{"*", "", true},
                                  {"main", "main", true},
                                  {"main", "mains", false},
                                  {"m*n", "main", true},
                                  {"*.a.b", "x.a.b", true},
                                  {"*.a.b", "a.b", false},
                                  {"a*b*c", "abxbc", true},
                                  {"a*b*c", "abxb", false}})
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
