// What an answer's head decides, judged as soon as the head of the final answer has ended: its
// status, its framing, and a head too large to read. The answers are written byte for byte.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "connect_proxy.hpp"
#include "run_task.hpp"
#include "scripted_server.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;

const std::string kRecord =
    R"({"version": "1.2.0", "url": "https://d.example/p.zip", "signature": "s"})";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n";
const std::string kEarlyHints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n";

std::string ok_with(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Updater updater_at(const std::string& endpoint) {
  nlohmann::json s = {{"endpoints", {endpoint}}, {"pubkey", "unused"}};
  return get_updater(read_settings(s).value(),
                     {"QIM", semver::parse_version("0.1.39").value(), {"/opt/qim/qim"}, {}})
      .value();
}

// The check's outcome: the version found, "none", or the error.
std::string check_at(const std::string& url) {
  auto r = testing::run(check_update(updater_at(url)));
  if (!r.ok()) return r.error();
  return r.value() ? r.value()->version : "none";
}

struct Fetched {
  std::string outcome;                               // the package, or the error
  std::vector<std::optional<std::uint64_t>> totals;  // one a chunk
};

Fetched fetch_at(const std::string& url) {
  Fetched f;
  std::mutex m;
  AvailableUpdate up;
  up.download_url = url;
  auto r = testing::run(download(
      up,
      [&](std::size_t, std::optional<std::uint64_t> total) {
        std::lock_guard lock(m);
        f.totals.push_back(total);
      },
      nullptr));
  f.outcome = r.ok() ? r.value() : r.error();
  return f;
}

// The status of an answer is judged when the head of the final answer ends, not when a body
// begins: a head followed by nothing, or by the close, fails at once; interim answers and the
// redirects that are followed do not count.
TEST(Head, StatusIsJudgedWhenTheFinalHeadEnds) {
  const std::string no_record = "Could not fetch a valid release JSON from the remote";
  const std::string not_found = "`Download request failed with status: 404 Not Found`";
  ScriptedServer server({
      {"/silent-404", {kNotFound, true}},
      {"/closed-500", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\n", false}},
      {"/hints-then-silent-404", {kEarlyHints + kNotFound, true}},
      {"/hints-then-record", {kEarlyHints + ok_with(kRecord), false}},
      {"/hints-then-package", {kEarlyHints + ok_with("MZ package"), false}},
      {"/moved",
       {"HTTP/1.1 302 Found\r\nLocation: /silent-404\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n",
        false}},
  });
  struct Case {
    const char* path;
    std::string check, download;
  } cases[] = {
      {"/silent-404", no_record, not_found},
      {"/closed-500", no_record,
       "`Download request failed with status: 500 Internal Server Error`"},
      {"/hints-then-silent-404", no_record, not_found},
      {"/hints-then-record", "1.2.0", "?"},
      {"/hints-then-package", "?", "MZ package"},
      {"/moved", no_record, not_found},
  };
  for (const auto& c : cases) {
    const auto begin = std::chrono::steady_clock::now();
    if (c.check != "?") {
      EXPECT_EQ(check_at(server.url(c.path)), c.check) << c.path;
    }
    if (c.download != "?") {
      EXPECT_EQ(fetch_at(server.url(c.path)).outcome, c.download) << c.path;
    }
    // Well before a silent connection would be given up on.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, UPDATER_STALL_TIMEOUT / 2) << c.path;
  }
}

// Through a proxy from the environment, the head judged is the server's, not the proxy's answer
// to CONNECT that opened the tunnel.
TEST(Head, ThroughAProxyTheServersHeadIsJudged) {
  testing::ConnectProxy proxy;
  ScriptedServer server({{"/silent-404", {kNotFound, true}}, {"/record", {ok_with(kRecord)}}});
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  ASSERT_EQ(setenv("https_proxy", proxy.address().c_str(), 1), 0);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(check_at(server.url("/record")), "1.2.0");
  EXPECT_EQ(check_at(server.url("/silent-404")),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(fetch_at(server.url("/silent-404")).outcome,
            "`Download request failed with status: 404 Not Found`");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, UPDATER_STALL_TIMEOUT / 2);
  unsetenv("https_proxy");
  EXPECT_EQ(proxy.tunnels(), 3);
}

// With both a Transfer-Encoding and a Content-Length, the body is framed by the transfer coding
// and the length says nothing: the download has no total, so no share of it passes 100 percent.
// A release record framed so is read whole.
TEST(Head, ATransferCodingOverridesTheContentLength) {
  std::string chunk(1000, 'x');
  chunk.replace(0, 2, "MZ");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto chunked = [](const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
  };
  ScriptedServer server({
      {"/package", {head + chunked(chunk), false}},
      {"/record", {head + chunked(kRecord), false}},
  });
  auto fetched = fetch_at(server.url("/package"));
  EXPECT_EQ(fetched.outcome, chunk);
  ASSERT_FALSE(fetched.totals.empty());
  for (const auto& total : fetched.totals) EXPECT_EQ(total, std::nullopt);
  EXPECT_EQ(check_at(server.url("/record")), "1.2.0");
}

// A head with a line longer than the HTTP client reads is said to be that, not memory that ran
// out.
TEST(Head, AHeaderLineTooLongToReadIsNamed) {
  const std::string big = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1 << 20, 'a') +
                          "\r\nContent-Length: 2\r\n\r\nMZ";
  ScriptedServer server({{"/big", {big, false}}});
  const std::string text = "a header line of the answer is longer than " +
                           std::to_string(CURL_MAX_HTTP_HEADER) + " bytes";
  EXPECT_EQ(check_at(server.url("/big")), text);
  EXPECT_EQ(fetch_at(server.url("/big")).outcome, text);
}

}  // namespace
}  // namespace updater
