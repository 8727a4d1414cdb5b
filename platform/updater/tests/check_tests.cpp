// The release check against an HTTPS test server trusted only inside the test's namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "https_server.hpp"
#include "protocol.hpp"
#include "run_task.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

// The folder of test certificates and keys, given to the build as a macro.
const std::string kPki = QIM_TEST_PKI_DIR;
constexpr const char* kHost = "updates.qim.test";     // in the certificate, mapped to 127.0.0.1
constexpr const char* kWrongHost = "wrong.qim.test";  // mapped to 127.0.0.1, not in it

using testing::run;

std::string origin(int port, const char* host = kHost) {
  return "https://" + std::string(host) + ":" + std::to_string(port);
}

Updater make_updater(std::vector<std::string> endpoints, const std::string& version = "0.1.39",
                     nlohmann::json extra = nlohmann::json::object()) {
  // Members of extra are merged over these by update, so a test can add a switch or replace either
  // one.
  nlohmann::json s = {{"endpoints", endpoints}, {"pubkey", "unused"}};
  s.update(extra);
  auto settings = read_settings(s);
  // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's fatal assertions can only return from void
  // functions.
  EXPECT_TRUE(settings.ok()) << settings.error();
  auto u = get_updater(settings.value(),
                       {"QIM", semver::parse_version(version).value(), {"/opt/qim/qim"}, {}});
  EXPECT_TRUE(u.ok()) << u.error();
  return u.value();
}

// A port on which nothing listens: bound once to learn a free number, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
  // back.
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Aborts instead of failing the test, since no usable port number can be returned.
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The body and status are copied into the handler, so it stays valid after the arguments are gone.
testing::HttpsServer::Handler json_body(std::string body, int status = 200) {
  return [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  };
}

// Answers with the status alone and no body.
testing::HttpsServer::Handler status(int code) {
  return [code](const httplib::Request&, httplib::Response& res) { res.status = code; };
}

// gtest builds a new fixture, and so a new server, for each test.
class Check : public ::testing::Test {
 protected:
  testing::HttpsServer server{kPki + "/server.pem", kPki + "/server.key"};
};

// A complete record whose version is newer than the default running version 0.1.39.
const std::string kNewer =
    R"({"version": "1.2.0", "notes": "n", "url": "https://d.example/p.zip", "signature": "s"})";

// A newer release whose extra member holds arrays nested `depth` deep.
std::string nested_record(size_t depth) {
  // Drops the closing brace and appends the member; nested_record(2) ends with `, "x": [[]]}`.
  return kNewer.substr(0, kNewer.size() - 1) + R"(, "x": )" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

// Each case replays against the same server, then compares which endpoints were asked, in order,
// with what was expected.
TEST_F(Check, EndpointsInOrder) {
  const int port = server.port();
  const int dead = closed_port();
  // The routes below expect these placeholders to become windows, x86_64 and 0.1.39.
  auto at = [&](const std::string& path) {
    return origin(port) + path + "/{{target}}/{{arch}}/{{current_version}}";
  };
  // An address literal on a port where nothing listens: the connection is refused, so this
  // endpoint never reaches the server and adds nothing to its log.
  const std::string dead_endpoint = "https://127.0.0.1:" + std::to_string(dead) + "/x";
  // A path with no route is answered with 404, as the "404 only" case shows.
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::map<std::string, testing::HttpsServer::Handler> routes;
    std::string outcome;             // a version, "none", an error text, or "error:" for any error
    std::vector<std::string> asked;  // first path segments, in order
  } cases[] = {
      {"204 stops at the first",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", status(204)}, {"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "none",
       {"/a"}},
      {"404 only", {at("/a")}, {}, "Could not fetch a valid release JSON from the remote", {"/a"}},
      {"404 then a record",
       {at("/a"), at("/b")},
       {{"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "1.2.0",
       {"/a", "/b"}},
      {"500 then 204",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", status(500)}, {"/b/windows/x86_64/0.1.39", status(204)}},
       "none",
       {"/a", "/b"}},
      {"redirect",
       {at("/a")},
       {{"/a/windows/x86_64/0.1.39",
         [&](const httplib::Request&, httplib::Response& res) {
           // The redirect stays on the same server, so both the first path and "/moved" appear in
           // the log.
           res.set_redirect(origin(port) + "/moved");
         }},
        {"/moved", json_body(kNewer)}},
       "1.2.0",
       {"/a", "/moved"}},
      {"transport error then a record",
       {dead_endpoint, at("/b")},
       {{"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "1.2.0",
       {"/b"}},
      {"transport error only", {dead_endpoint}, {}, "error:", {}},
      {"bad record then a good one",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", json_body(R"({"version": "x"})")},
        {"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "1.2.0",
       {"/a", "/b"}},
      {"a record stops the asking",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", json_body(kNewer)}},
       "1.2.0",
       {"/a"}},
      {"bad record is remembered past a 404",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39",
         json_body(R"({"version": "1.2.0", "url": "https://d.example/p"})")}},
       "the `signature` field was not set on the updater response",
       {"/a", "/b"}},
      {"body not JSON ends the check",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", json_body("<html>")},
        {"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "error:",
       {"/a"}},
      // 600 KB, under the size limit; read whole, the value would be copied a level a frame.
      {"a record nested 300,000 deep ends the check",
       {at("/a"), at("/b")},
       {{"/a/windows/x86_64/0.1.39", json_body(nested_record(300'000))},
        {"/b/windows/x86_64/0.1.39", json_body(kNewer)}},
       "JSON nested deeper than 128 levels",
       {"/a"}},
  };
  for (const auto& c : cases) {
    // Routes and the request log are reset, so each case sees only its own requests.
    server.clear();
    for (const auto& [path, h] : c.routes) server.route(path, h);
    auto r = run(check_update(make_updater(c.endpoints)));
    if (c.outcome == "none") {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_FALSE(r->has_value()) << c.name;
    } else if (c.outcome == "error:") {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_FALSE(r.error().empty());
      EXPECT_NE(r.error(), "Could not fetch a valid release JSON from the remote") << c.name;
    } else if (c.outcome[0] >= '0' && c.outcome[0] <= '9') {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      ASSERT_TRUE(r->has_value()) << c.name;
      EXPECT_EQ(r.value()->version, c.outcome) << c.name;
      EXPECT_EQ(r.value()->current_version, "0.1.39");
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.outcome) << c.name;
    }
    std::vector<std::string> asked;
    // Keeps the path up to its second slash: "/a/windows/x86_64/0.1.39" has its next '/' at index
    // 2, giving "/a".
    for (const auto& l : server.log()) asked.push_back(l.path.substr(0, l.path.find('/', 1)));
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// One endpoint per case; the running version and the record vary, and the outcome follows from
// comparing their versions and from the record's fields.
TEST_F(Check, RecordsAndVersions) {
  const std::string endpoint = origin(server.port()) + "/u/{{current_version}}";
  // Builds a record whose download is found only under platforms, with key as the platform name.
  auto platforms = [](const char* key) {
    return std::string(R"({"version": "1.2.0", "platforms": {")") + key +
           R"(": {"url": "https://d.example/win", "signature": "sig"}}})";
  };
  struct Case {
    std::string running;
    std::string record;
    std::string outcome;  // a version (newer), "none", or an error text ("error:" any)
  } cases[] = {
      {"0.1.39", R"({"name": "1.2.0", "url": "https://d.example/p", "signature": "s"})", "1.2.0"},
      {"0.1.39", R"({"version": "v1.2.0", "url": "https://d.example/p", "signature": "s"})",
       "1.2.0"},
      {"0.1.39", R"({"version": "1.2.0", "pub_date": "2024-13-01T00:00:00Z",
                    "url": "https://d.example/p", "signature": "s"})",
       "invalid value for `pub_date`: the month is out of range"},
      {"0.1.39", platforms("windows-x86_64"), "1.2.0"},
      {"0.1.39", R"({"version": "0.0.1", "platforms": {"linux-x86_64": {"url": "https://d/l",
                    "signature": "s"}}})",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object"},
      {"0.1.39", R"({"version": "1.2.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"0.1.39", R"({"version": "0.1.39", "url": "https://d.example/p", "signature": "s"})",
       "none"},
      {"0.1.39", R"({"version": "0.1.39-beta", "url": "https://d.example/p", "signature": "s"})",
       "none"},
      {"0.1.39", R"({"version": "0.1.40-beta", "url": "https://d.example/p", "signature": "s"})",
       "0.1.40-beta"},
      {"0.1.39+1", R"({"version": "0.1.39+2", "url": "https://d.example/p", "signature": "s"})",
       "0.1.39+2"},
      {"0.1.39+2", R"({"version": "0.1.39+1", "url": "https://d.example/p", "signature": "s"})",
       "none"},
      {"0.1.39", R"({"version": "0.1.38", "url": "https://d.example/p", "signature": "s"})",
       "none"},
  };
  for (const auto& c : cases) {
    server.clear();
    // A running version such as "0.1.39+1" is sent with '+' encoded, as the next test shows; the
    // route uses the decoded form.
    std::string path = "/u/" + c.running;  // decoded by the server
    server.route(path, json_body(c.record));
    // The running version goes to the updater, so it is used both in the request path and in the
    // comparison.
    auto r = run(check_update(make_updater({endpoint}, c.running)));
    if (c.outcome == "none") {
      ASSERT_TRUE(r.ok()) << c.record << ": " << r.error();
      EXPECT_FALSE(r->has_value()) << c.record;
    } else if (c.outcome[0] >= '0' && c.outcome[0] <= '9') {
      ASSERT_TRUE(r.ok()) << c.record << ": " << r.error();
      ASSERT_TRUE(r->has_value()) << c.record;
      EXPECT_EQ(r.value()->version, c.outcome);
      EXPECT_EQ(r.value()->current_version, c.running);
    } else {
      ASSERT_FALSE(r.ok()) << c.record;
      EXPECT_EQ(r.error(), c.outcome);
    }
  }
}

// The route expects {{bundle_type}} to be filled with "nsis", and the record offers only the
// "windows-x86_64-nsis" platform.
TEST_F(Check, RequestCarriesEncodedVersionAndHeaders) {
  server.route("/u/windows/1.0.0+abc/nsis", json_body(R"({"version": "2.0.0", "notes": "hi",
      "pub_date": "2024-05-01T12:00:00Z", "platforms": {"windows-x86_64-nsis":
      {"url": "https://d.example/setup.zip", "signature": "c2ln"}}})"));
  auto r = run(check_update(make_updater(
      {origin(server.port()) + "/u/{{target}}/{{current_version}}/{{bundle_type}}"}, "1.0.0+abc")));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const auto& up = *r.value();
  EXPECT_EQ(up.version, "2.0.0");
  EXPECT_EQ(up.current_version, "1.0.0+abc");
  EXPECT_EQ(up.notes, "hi");
  EXPECT_EQ(up.pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(up.download_url, "https://d.example/setup.zip");
  EXPECT_EQ(up.signature, "c2ln");
  EXPECT_EQ(up.raw_json["notes"], "hi");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  // The log keeps the path as sent, with '+' encoded as %2B.
  EXPECT_EQ(log[0].path, "/u/windows/1.0.0%2Babc/nsis");
  EXPECT_EQ(log[0].accept, "application/json");
  EXPECT_EQ(log[0].user_agent, UPDATER_USER_AGENT);
}

// A certificate from an unknown authority, or one for another host, is refused unless the
// matching switch is on.
TEST(Tls, UntrustedCertificateAndWrongHost) {
  // One server presents a certificate from an unknown authority, the other the trusted one.
  testing::HttpsServer untrusted(kPki + "/untrusted.pem", kPki + "/untrusted.key");
  testing::HttpsServer trusted(kPki + "/server.pem", kPki + "/server.key");
  // Both serve the same newer record, so any refusal comes from TLS alone.
  for (auto* s : {&untrusted, &trusted}) s->route("/u", json_body(kNewer));
  // The fourth case shows that accepting invalid certificates does not also accept a certificate
  // issued for another host.
  struct Case {
    std::string endpoint;
    nlohmann::json switches;
    bool accepted;
  } cases[] = {
      {origin(untrusted.port()) + "/u", {}, false},
      {origin(untrusted.port()) + "/u", {{"dangerousAcceptInvalidCerts", true}}, true},
      {origin(trusted.port(), kWrongHost) + "/u", {}, false},
      {origin(trusted.port(), kWrongHost) + "/u", {{"dangerousAcceptInvalidCerts", true}}, false},
      {origin(trusted.port(), kWrongHost) + "/u",
       {{"dangerous-accept-invalid-hostnames", true}},
       true},
      {origin(trusted.port()) + "/u", {}, true},
  };
  for (const auto& c : cases) {
    // An empty initializer makes a null JSON value, which nlohmann's update does not accept, so it
    // is replaced with an empty object.
    auto extra = c.switches.is_null() ? nlohmann::json::object() : c.switches;
    auto r = run(check_update(make_updater({c.endpoint}, "0.1.39", extra)));
    EXPECT_EQ(r.ok(), c.accepted) << c.endpoint << " " << extra.dump() << ": "
                                  << (r.ok() ? "" : r.error());
    // A record is expected only when the request went through, since kNewer is newer than 0.1.39.
    if (c.accepted && r.ok()) {
      EXPECT_TRUE(r->has_value());
    }
  }
}

}  // namespace
}  // namespace updater
