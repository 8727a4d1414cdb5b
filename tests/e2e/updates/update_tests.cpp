// Updates as a page and a user meet them: the two commands from the main window's page and the
// start-up check's lines and splash steps.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "e2e.hpp"
#include "releases.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const std::string BOTH_COMMANDS = R"JS(
  var check = await call('check_for_updates');
  var install = await call('download_and_install_update');
  await report('answers', {check: check, install: install});
)JS";

// No update, and a record of the running version, whose package must not be fetched. Each of the
// three checks (start-up, check_for_updates, and download_and_install_update's own) asks anew.
TEST(Updates, NoNewerReleaseAnswersNullAndNoUpdateAvailable) {
  const Response answers[] = {
      {204, "", "text/plain"},
      json_response(release("0.1.39", service_origin() + "/pkg/none", "c2lnbmF0dXJl")),
  };
  for (const auto& answer : answers) {
    Service svc = start_service();
    route(svc, ENDPOINT, [&](const Request&) { return answer; });
    Client c = start_client_on_main_page(svc, BOTH_COMMANDS);
    auto got = wait_report(svc, "answers", 40s);
    ASSERT_TRUE(got) << client_stderr(c);
    EXPECT_EQ((*got)["check"], (nlohmann::json{{"ok", true}, {"value", nullptr}})) << answer.body;
    EXPECT_EQ((*got)["install"], (nlohmann::json{{"ok", false}, {"error", "no update available"}}))
        << answer.body;
    EXPECT_TRUE(wait_stderr(c, "App is up to date\n", 10s)) << client_stderr(c);
    EXPECT_EQ(count_requests(svc, ENDPOINT), 3u) << answer.body;
    EXPECT_EQ(count_requests(svc, "/pkg/none"), 0u) << answer.body;
  }
}

TEST(Updates, ANewerReleaseIsOfferedWithoutItsNotesAndABadSignatureIsRefused) {
  Service svc = start_service();
  fs::path dir = fresh_dir("bad-signature");
  Key other = make_key(dir);  // not the client's release key
  serve_release(svc, dir, other, "v1.2.0", "/pkg/other-key.zip", "#!/bin/sh\nexit 0\n");
  Client c = start_client_on_main_page(svc, BOTH_COMMANDS);
  auto got = wait_report(svc, "answers", 40s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_EQ((*got)["check"],
            (nlohmann::json{
                {"ok", true},
                {"value", {{"version", "1.2.0"}, {"current_version", "0.1.39"}, {"notes", ""}}}}));
  EXPECT_EQ((*got)["install"],
            (nlohmann::json{{"ok", false},
                            {"error",
                             "download/install: The signature was created with a different key "
                             "than the one provided"}}));
  EXPECT_EQ(count_requests(svc, "/pkg/other-key.zip"), 1u);
  EXPECT_TRUE(wait_stderr(c, "Update available: v1.2.0 (current: v0.1.39)\n", 10s))
      << client_stderr(c);
  EXPECT_FALSE(wait_exit(c, 1s)) << "the client must keep running";
}

TEST(Updates, AnUnreachableEndpointGivesTheTransportError) {
  Service svc = start_service();
  route(svc, ENDPOINT, [](const Request&) { return Response{204, "", "text/plain"}; });
  // The page waits until the service is gone, calls both commands, then reports as soon as the
  // service is back.
  Client c = start_client_on_main_page(svc, R"JS(
    await report('ready', true);
    await sleep(2500);
    var check = await call('check_for_updates');
    var install = await call('download_and_install_update');
    for (var i = 0; i < 100; ++i) {
      try { await report('answers', {check: check, install: install}); break; }
      catch (e) { await sleep(200); }
    }
  )JS");
  ASSERT_TRUE(wait_report(svc, "ready", 40s)) << client_stderr(c);
  stop_service(svc);
  std::this_thread::sleep_for(4s);
  Service back = start_service();
  auto got = wait_report(back, "answers", 30s);
  ASSERT_TRUE(got) << client_stderr(c);
  ASSERT_FALSE((*got)["check"]["ok"].get<bool>());
  ASSERT_FALSE((*got)["install"]["ok"].get<bool>());
  std::string check = (*got)["check"]["error"], install = (*got)["install"]["error"];
  EXPECT_EQ(check.rfind("update check: ", 0), 0u) << check;
  EXPECT_EQ(install.rfind("check: ", 0), 0u) << install;
  // The transport's own text behind both prefixes.
  for (const std::string& e : {check, install})
    EXPECT_NE(e.find("Couldn't connect to server"), std::string::npos) << e;
}

TEST(Updates, StartUpCheckSlowerThanTheWatchdogLetsTheSplashCloseFirst) {
  Service svc = start_service();
  // The endpoint answers only when the test lets it, after the splash has gone.
  auto release = std::make_shared<std::atomic<bool>>(false);
  route(svc, ENDPOINT, [release](const Request&) {
    wait_until([&] { return release->load(); }, 60s);
    return Response{204, "", "text/plain"};
  });
  Client c = start_client_on_main_page(svc, "await call('get_version');");
  ASSERT_TRUE(wait_stderr(c, "Main page loaded successfully\n", 30s)) << client_stderr(c);
  // The splash closes about 300 ms after the page reported, while the check still waits.
  EXPECT_TRUE(wait_main_window_shown(client_pid(c), 5s)) << client_stderr(c);
  EXPECT_EQ(client_stderr(c).find("App is up to date"), std::string::npos) << client_stderr(c);
  *release = true;
  ASSERT_TRUE(wait_stderr(c, "App is up to date\n", 20s)) << client_stderr(c);
  std::string err = client_stderr(c);
  EXPECT_LT(err.find("Main page loaded successfully"), err.find("App is up to date"));
  EXPECT_FALSE(wait_exit(c, 500ms)) << "a late step script must not disturb the client";
}

TEST(Updates, StartUpCheckReportsAFailedCheck) {
  Service svc = start_service();
  route(svc, ENDPOINT, [](const Request&) { return Response{404, "missing", "text/plain"}; });
  Client c = start_client_on_main_page(svc, "await call('get_version');");
  EXPECT_TRUE(wait_stderr(
      c, "Update check failed: Could not fetch a valid release JSON from the remote\n", 30s))
      << client_stderr(c);
}

// A record nested 300,000 deep (600 KB, under the size limit) fails both checks as an unreadable
// body does, and the client goes on answering the page.
TEST(Updates, ADeeplyNestedRecordFailsTheCheckAndTheClientKeepsRunning) {
  Service svc = start_service();
  const size_t depth = 300'000;
  std::string record = R"({"version": "1.2.0", "url": ")" + service_origin() +
                       R"(/pkg/deep", "signature": "c2ln", "x": )" + std::string(depth, '[') +
                       std::string(depth, ']') + "}";
  route(svc, ENDPOINT, [record](const Request&) { return json_response(record); });
  // The page asks once more when the test lets it, after the start-up check's line.
  Client c = start_client_on_main_page(svc, R"JS(
    await report('check', await call('check_for_updates'));
    while ((await fetch('/go')).status != 200) await sleep(100);
    await report('version', await call('get_version'));
  )JS");
  const std::string too_deep = "JSON nested deeper than 128 levels";
  auto check = wait_report(svc, "check", 40s);
  ASSERT_TRUE(check) << client_stderr(c);
  EXPECT_EQ(*check, answer_error("update check: " + too_deep));
  EXPECT_TRUE(wait_stderr(c, "Update check failed: " + too_deep + "\n", 20s)) << client_stderr(c);
  route(svc, "/go", [](const Request&) { return Response{200, "go", "text/plain"}; });
  auto version = wait_report(svc, "version", 20s);
  ASSERT_TRUE(version) << client_stderr(c);
  EXPECT_EQ(*version, answer_value("0.1.39"));
  EXPECT_FALSE(wait_exit(c, 500ms)) << client_stderr(c);
  EXPECT_EQ(count_requests(svc, "/pkg/deep"), 0u);
}

// What a release record sends reaches standard error and the page only as a short excerpt with
// its control characters shown: a platform key cannot add lines of its own or drive the
// terminal, and a long version is cut in the start-up check's line, while the page, for which it
// is data, gets it whole.
TEST(Updates, ServerTextNeitherForgesNorFloodsTheLines) {
  const std::string forged =
      "x\nUpdate available: v99.0.0 (current: v0.1.39)\nApp is up to date\n"
      "\x1b]0;owned\x07\x1b[2J\x1b[31m";
  const std::string shown =
      "x\\nUpdate available: v99.0.0 (current: v0.1.39)\\nApp is up to date\\n"
      "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m";
  const std::string long_version = "99.0.0-" + std::string(100'000, 'a');
  struct Case {
    const char* name;
    std::string record, line;
    nlohmann::json check;
  } cases[] = {
      {"a platform key with line ends and terminal escapes",
       nlohmann::json{{"version", "1.2.0"}, {"platforms", {{forged, 1}}}}.dump(),
       "Update check failed: invalid type for platform `" + shown + "`: expected an object\n",
       answer_error("update check: invalid type for platform `" + shown + "`: expected an object")},
      {"a version of 100 KB",
       nlohmann::json{{"version", long_version},
                      {"url", service_origin() + "/pkg/long.zip"},
                      {"signature", "c2ln"}}
           .dump(),
       "Update available: v99.0.0-" + std::string(113, 'a') +
           "\u2026 (100007 bytes in all) (current: v0.1.39)\n",
       answer_value({{"version", "100007 99.0.0-a...aa"},  // whole
                     {"current_version", "0.1.39"},
                     {"notes", ""}})},
  };
  for (const auto& c : cases) {
    Service svc = start_service();
    route(svc, ENDPOINT, [&](const Request&) { return json_response(c.record); });
    // A report must stay under 64 KB: a long version is reported by its length and its ends.
    Client client = start_client_on_main_page(svc, R"JS(
      var r = await call('check_for_updates');
      var v = r.ok && r.value ? r.value.version : '';
      if (v.length > 1000) r.value.version = v.length + ' ' + v.slice(0, 8) + '...' + v.slice(-2);
      await report('check', r);
    )JS");
    auto check = wait_report(svc, "check", 40s);
    ASSERT_TRUE(check) << c.name << ": " << client_stderr(client);
    EXPECT_EQ(*check, c.check) << c.name;
    EXPECT_TRUE(wait_stderr(client, c.line, 20s)) << c.name << ": " << client_stderr(client);
    const std::string err = client_stderr(client);
    EXPECT_EQ(err.find("\nUpdate available: v99.0.0 (current"), std::string::npos) << c.name;
    EXPECT_EQ(err.find("\nApp is up to date"), std::string::npos) << c.name;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << c.name;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LT(line.size(), 1000u) << c.name << ": " << line.substr(0, 200);
  }
}

}  // namespace
