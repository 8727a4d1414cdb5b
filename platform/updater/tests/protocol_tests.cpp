// Settings, endpoint addresses, release records and download head rules, without a network.
#include <gtest/gtest.h>

#include "protocol.hpp"
#include "updater/settings.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using nlohmann::json;

// Keys are read in kebab-case and camelCase alike ("install-mode" beside "installMode",
// "dangerous-accept-invalid-certs" beside "dangerousAcceptInvalidHostnames"), and an unrecognised
// key such as "somethingElse" is skipped rather than refused.
TEST(Settings, ReadsBothSpellingsAndIgnoresUnknownKeys) {
  auto s = read_settings(json::parse(R"({
    "active": true, "somethingElse": [1],
    "endpoints": ["https://updates.example/api/{{target}}/{{current_version}}"],
    "pubkey": "cHVi",
    "windows": {"install-mode": "quiet", "installer-args": ["/D=x", "-y"]},
    "dangerous-accept-invalid-certs": true,
    "dangerousAcceptInvalidHostnames": true
  })"));
  ASSERT_TRUE(s.ok()) << s.error();
  // Endpoints are stored with their braces percent-encoded, so "{{target}}" is kept as
  // "%7B%7Btarget%7D%7D"; fill_endpoint therefore has to recognise the encoded placeholder as well
  // as the literal one.
  EXPECT_EQ(s->endpoints,
            std::vector<std::string>{
                "https://updates.example/api/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D"});
  EXPECT_EQ(s->pubkey, "cHVi");
  EXPECT_EQ(s->install_mode, InstallMode::Quiet);
  EXPECT_EQ(s->installer_args, (std::vector<std::string>{"/D=x", "-y"}));
  EXPECT_TRUE(s->dangerous_accept_invalid_certs);
  EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);

  // With no "endpoints" key the list comes back empty instead of failing; that case is refused
  // only later, by get_updater.
  auto d = read_settings(json::parse(R"({"pubkey": "k", "windows": {"installMode": "basicUi"}})"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_TRUE(d->endpoints.empty());
  EXPECT_EQ(d->install_mode, InstallMode::BasicUi);
  // Without a "windows" section the install mode is Passive.
  EXPECT_EQ(read_settings(json::parse(R"({"pubkey": "k"})"))->install_mode, InstallMode::Passive);
}

// Every endpoint is checked, not only the first: an https address followed by an ftp one still
// fails. The insecure transport flag, in either spelling, lets plain http through. A missing
// pubkey, an unparseable address, an unknown install mode, a non-boolean flag and an endpoints
// value given as a string are all refused.
TEST(Settings, Failures) {
  const std::string kInsecure =
      "The configured updater endpoint must use a secure protocol like `https`.";
  // An error of "?" only demands that reading fails, whatever its message.
  struct Case {
    const char* json;
    std::string error;  // empty: succeeds
  } cases[] = {
      {R"({"pubkey": "k", "endpoints": ["http://u.example/x"]})", kInsecure},
      {R"({"pubkey": "k", "endpoints": ["https://a.example/", "ftp://u.example/x"]})", kInsecure},
      {R"({"pubkey": "k", "endpoints": ["http://u.example/x"],
           "dangerousInsecureTransportProtocol": true})",
       ""},
      {R"({"pubkey": "k", "endpoints": ["http://u.example/x"],
           "dangerous-insecure-transport-protocol": true})",
       ""},
      {R"({"endpoints": []})", "the updater settings have no `pubkey`"},
      {R"({"pubkey": "k", "endpoints": ["not a url"]})", "?"},
      {R"({"pubkey": "k", "windows": {"installMode": "loud"}})", "?"},
      {R"({"pubkey": "k", "dangerousAcceptInvalidCerts": "yes"})", "?"},
      {R"({"pubkey": "k", "endpoints": "https://a.example/"})", "?"},
  };
  for (const auto& c : cases) {
    auto r = read_settings(json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    } else {
      // ASSERT rather than EXPECT, so that an unexpected success ends the test before the message
      // comparison below.
      ASSERT_FALSE(r.ok()) << c.json;
      if (c.error != "?") {
        EXPECT_EQ(r.error(), c.error) << c.json;
      }
    }
  }
}

// read_settings accepts settings with no endpoints; get_updater is where they are refused.
TEST(Settings, GetUpdaterNeedsAnEndpoint) {
  UpdaterInputs in{"QIM", semver::parse_version("0.1.39").value(), {"/opt/qim/qim"}, {}};
  auto none = get_updater(read_settings(json::parse(R"({"pubkey": "k"})")).value(), in);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
  auto one = get_updater(
      read_settings(json::parse(R"({"pubkey": "k", "endpoints": ["https://u.example/{{arch}}"],
                                    "windows": {"installerArgs": ["/D"]}})"))
          .value(),
      in);
  ASSERT_TRUE(one.ok()) << one.error();
  // Target, arch and installer name do not come from the settings: this build reports windows,
  // x86_64 and nsis, the last from the default marker checked in BundleKind.MarkerForms.
  EXPECT_EQ(one->target, "windows");
  EXPECT_EQ(one->arch, "x86_64");
  EXPECT_EQ(one->installer_name, "nsis");
  EXPECT_EQ(one->installer_args, std::vector<std::string>{"/D"});
  EXPECT_EQ(one->args, std::vector<std::string>{"/opt/qim/qim"});
  EXPECT_FALSE(one->extract_path.empty());
}

// encode_version percent-encodes byte by byte with uppercase hex: "+" becomes %2B, 0x01 becomes
// %01, 0x7f %7F, and the two UTF-8 bytes of "é" %C3%A9, while letters, digits, "-" and "." pass
// through.
TEST(Endpoint, EncodesVersionAndFillsBothForms) {
  EXPECT_EQ(encode_version("1.0.0+abc"), "1.0.0%2Babc");
  EXPECT_EQ(encode_version(std::string("a\x01\x7f\xc3\xa9-b.c", 9)), "a%01%7F%C3%A9-b.c");
  // The version is handed in already encoded and is inserted verbatim, so "%2B" is not encoded a
  // second time.
  EndpointValues v{"0.1.39%2B1", "windows", "x86_64", "nsis"};
  // Encoded and literal placeholders are both replaced, in the path and in the query of one
  // address.
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                          "%7B%7Bcurrent_version%7D%7D?k=%7B%7Bbundle_type%7D%7D&t={{target}}",
                          v),
            "https://h/windows/x86_64/0.1.39%2B1?k=nsis&t=windows");
  EXPECT_EQ(fill_endpoint("https://h/{{current_version}}/{{current_version}}/{{bundle_type}}", v),
            "https://h/0.1.39%2B1/0.1.39%2B1/nsis");
}

// Each kind's marker is 27 bytes, the length of the unpatched text "QIM_BUNDLE_KIND_PLACEHOLDER",
// and installer_name turns it back into the kind's name; that placeholder itself names no kind and
// gives "unknown".
TEST(BundleKind, MarkerForms) {
  for (std::string name : {"deb", "rpm", "appimage", "msi", "nsis"}) {
    auto marker = bundle_marker(name);
    EXPECT_EQ(marker.size(), 27u) << name;
    EXPECT_EQ(installer_name(marker), name);
  }
  EXPECT_EQ(installer_name(std::string_view(BUNDLE_KIND, 27)), "nsis");  // this build's default
  EXPECT_EQ(installer_name("QIM_BUNDLE_KIND_PLACEHOLDER"), "unknown");
}

// Leading "v" characters are stripped, even two, and "name" stands in for a missing "version", but
// a record with both fails. A record whose platform entries carry url and signature needs none at
// top level, a platform entry without url fails, a relative url fails, and pub_date is checked as
// RFC 3339.
TEST(Release, ReadsVersionFormsAndFields) {
  struct Case {
    const char* json;
    std::string version;  // normal form; empty: fails
    std::string error;    // "?" any text
  } cases[] = {
      {R"({"version": "1.2.0", "url": "https://d.example/p.zip", "signature": "s"})", "1.2.0", ""},
      {R"({"version": "v1.2.0", "url": "https://d.example/p.zip", "signature": "s"})", "1.2.0", ""},
      {R"({"version": "vv1.2.0-rc.1+b7", "url": "https://d/p", "signature": "s"})", "1.2.0-rc.1+b7",
       ""},
      {R"({"name": "v1.2.0", "url": "https://d.example/p.zip", "signature": "s"})", "1.2.0", ""},
      {R"({"version": "1.2.0", "name": "1.2.0", "url": "https://d/p", "signature": "s"})", "", "?"},
      {R"({"url": "https://d/p", "signature": "s"})", "",
       "the `version` field was not set on the updater response"},
      {R"({"version": "one", "url": "https://d/p", "signature": "s"})", "", "?"},
      {R"({"version": "1.2.0", "signature": "s"})", "",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.2.0", "url": "https://d/p"})", "",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.2.0", "url": "p.zip", "signature": "s"})", "",
       "relative URL without a base"},
      {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://d/p",
           "signature": "s"}}})",
       "1.2.0", ""},
      {R"({"version": "1.2.0", "platforms": {"windows-x86_64": {"signature": "s"}}})", "", "?"},
      // A key is the server's text: shown with its control characters escaped.
      {R"({"version": "1.2.0", "platforms": {"a\nApp is up to date\u001b[31m": 1}})", "",
       "invalid type for platform `a\\nApp is up to date\\x1b[31m`: expected an object"},
      {R"({"version": "1.2.0", "pub_date": "2024-02-29T10:00:00.5+03:00", "url": "https://d/p",
           "signature": "s"})",
       "1.2.0", ""},
      {R"({"version": "1.2.0", "pub_date": "2023-02-29T10:00:00Z", "url": "https://d/p",
           "signature": "s"})",
       "", "invalid value for `pub_date`: the day is out of range"},
      {R"({"version": "1.2.0", "pub_date": "yesterday", "url": "https://d/p", "signature": "s"})",
       "", "invalid value for `pub_date`: unexpected character at offset 0"},
      {R"([1, 2])", "", "?"},
  };
  for (const auto& c : cases) {
    auto r = read_release(json::parse(c.json));
    if (c.version.empty()) {
      ASSERT_FALSE(r.ok()) << c.json;
      if (c.error != "?") {
        EXPECT_EQ(r.error(), c.error) << c.json;
      }
    } else {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      // Versions are compared through semver::to_string, so "v1.2.0" must print as "1.2.0".
      EXPECT_EQ(semver::to_string(r->version), c.version) << c.json;
    }
  }
}

// Accepted: lowercase t and z, a space for the T, second 60, offset -23:59, nine fraction digits,
// 29 February 2000. Refused: no time or no offset, month 13, hour 24, a dot without digits,
// trailing text, an offset without colon, 29 February 1900 and a one-digit month.
TEST(Release, Rfc3339) {
  for (const char* ok : {"2024-01-02T03:04:05Z", "2024-01-02t03:04:05z", "2024-01-02 03:04:05Z",
                         "2024-12-31T23:59:60-23:59", "2000-02-29T00:00:00.123456789+00:00"}) {
    EXPECT_TRUE(check_rfc3339(ok).ok()) << ok;
  }
  for (const char* bad :
       {"", "2024-01-02", "2024-01-02T03:04:05", "2024-13-02T03:04:05Z", "2024-01-02T24:00:00Z",
        "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05Z ", "2024-01-02T03:04:05+0300",
        "1900-02-29T00:00:00Z", "2024-1-02T03:04:05Z"}) {
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
  }
}

// select_platform tries "<target>-<arch>-<installer>" and then "<target>-<arch>"; with installer
// "unknown" only the second. On a miss the error lists the keys in the order tried, and a record
// without platforms answers with its top-level url.
TEST(Release, SelectsPlatformWithFallback) {
  auto rec = [](const char* j) { return read_release(json::parse(j)).value(); };
  auto both = rec(R"({"version": "1.0.0", "platforms": {
      "windows-x86_64": {"url": "https://d/plain", "signature": "a"},
      "windows-x86_64-nsis": {"url": "https://d/nsis", "signature": "b"}}})");
  EXPECT_EQ(select_platform(both, "windows", "x86_64", "nsis")->url, "https://d/nsis");
  EXPECT_EQ(select_platform(both, "windows", "x86_64", "unknown")->url, "https://d/plain");
  auto plain = rec(R"({"version": "1.0.0", "platforms": {
      "windows-x86_64": {"url": "https://d/plain", "signature": "a"}}})");
  EXPECT_EQ(select_platform(plain, "windows", "x86_64", "nsis")->signature, "a");
  auto other = rec(R"({"version": "1.0.0", "platforms": {
      "darwin-aarch64": {"url": "https://d/mac", "signature": "a"}}})");
  EXPECT_EQ(select_platform(other, "windows", "x86_64", "nsis").error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
  EXPECT_EQ(select_platform(other, "windows", "x86_64", "unknown").error(),
            "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response "
            "`platforms` object");
  auto top = rec(R"({"version": "1.0.0", "url": "https://d/top", "signature": "t"})");
  EXPECT_EQ(select_platform(top, "windows", "x86_64", "nsis")->url, "https://d/top");
}

// Only decimal digits with at most one leading "+" are read, up to 18446744073709551615; one more,
// any other character, an empty value or an absent header gives no total.
TEST(Download, ContentLengthAndStatusText) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1000 ", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_length_total(c.header), c.total) << (c.header ? *c.header : "(none)");
  }
  // A code with no known reason phrase, such as 599, gets "<unknown status code>".
  EXPECT_EQ(download_status_error(500),
            "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(download_status_error(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_error(599),
            "`Download request failed with status: 599 <unknown status code>`");
}

}  // namespace
}  // namespace updater
