// Commands from the main window's page of the shipped client, through the shell's bridge.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "e2e.hpp"

namespace {

using namespace e2e;

// Runs `script` in the page the client lands on (/auth) and returns what it reported as `key`.
// The client keeps running as long as `c` holds it.
std::optional<nlohmann::json> run_in_main(Service& svc, const std::string& script,
                                          const std::string& key, Client& c) {
  // Assigning into the caller's `c` rather than a local keeps the started client reachable, so the
  // caller can still read its stderr or exit status after the report has come back.
  c = start_client_on_main_page(svc, script);
  auto got = wait_report(svc, key, 30s);
  // ADD_FAILURE is used here because gtest's ASSERT macros only work in functions returning void.
  // The failure is recorded with the client's stderr, and the empty optional is passed back so the
  // caller's own assertion ends the test.
  if (!got) ADD_FAILURE() << client_stderr(c);
  return got;
}

TEST(Commands, AnswersErrorsAndRefusalsFromTheMainWindow) {
  // Each case is one call from the page; `answer` is compared exactly with what the page reports
  // for it, error texts included.
  struct Case {
    std::string name;
    nlohmann::json args;  // null: invoke without arguments
    nlohmann::json answer;
  };
  const auto ok = answer_value;
  const auto fail = answer_error;
  // Only the argument-type errors of navigate_to_instance carry this prefix; the URL parse errors
  // further down ("relative URL without a base", "empty host", "invalid port number") come back
  // bare.
  const std::string nav = "invalid args `url` for command `navigate_to_instance`: ";
  // The cases run one after another in a single page. Names that differ only by case, a trailing
  // space or a missing letter are not found, so matching is exact. Any name beginning with
  // "plugin:", even "plugin:" alone, is refused by the ACL rather than reported as not found.
  std::vector<Case> cases = {
      {"get_version", nlohmann::json::object(), ok("0.1.39")},
      {"get_version", nullptr, ok("0.1.39")},
      {"get_version", {{"app", "other"}, {"extra", 1}}, ok("0.1.39")},
      {"page_loaded", nlohmann::json::object(), ok(nullptr)},
      {"page_loaded", nlohmann::json::object(), ok(nullptr)},
      {"List_vault", nlohmann::json::object(), fail("Command List_vault not found")},
      {"list_vault ", nlohmann::json::object(), fail("Command list_vault  not found")},
      {"list_vaul", nlohmann::json::object(), fail("Command list_vaul not found")},
      {"get_versions_now", nlohmann::json::object(), fail("Command get_versions_now not found")},
      {"", nlohmann::json::object(), fail("Command  not found")},
      {"plugin:event|listen",
       {{"event", "update-available"}},
       fail("Command plugin:event|listen not allowed by ACL")},
      {"plugin:event|emit", nlohmann::json::object(),
       fail("Command plugin:event|emit not allowed by ACL")},
      {"plugin:window|show", nlohmann::json::object(),
       fail("Command plugin:window|show not allowed by ACL")},
      {"plugin:path|resolve_directory", nlohmann::json::object(),
       fail("Command plugin:path|resolve_directory not allowed by ACL")},
      {"plugin:updater|check", nlohmann::json::object(),
       fail("Command plugin:updater|check not allowed by ACL")},
      {"plugin:window|internal_toggle_maximize", nlohmann::json::object(),
       fail("Command plugin:window|internal_toggle_maximize not allowed by ACL")},
      {"plugin:", nlohmann::json::object(), fail("Command plugin: not allowed by ACL")},
      {"plugin:event", nlohmann::json::object(), fail("Command plugin:event not allowed by ACL")},
      {"navigate_to_instance", nlohmann::json::object(),
       fail(nav + "command navigate_to_instance missing required key url")},
      {"navigate_to_instance", nullptr,
       fail(nav + "command navigate_to_instance missing required key url")},
      {"navigate_to_instance",
       {{"url", 5}},
       fail(nav + "invalid type: integer `5`, expected a string")},
      {"navigate_to_instance",
       {{"url", true}},
       fail(nav + "invalid type: boolean `true`, expected a string")},
      {"navigate_to_instance",
       {{"url", 1.5}},
       fail(nav + "invalid type: floating point `1.5`, expected a string")},
      {"navigate_to_instance",
       {{"url", nullptr}},
       fail(nav + "invalid type: null, expected a string")},
      {"navigate_to_instance",
       {{"url", {1}}},
       fail(nav + "invalid type: sequence, expected a string")},
      {"navigate_to_instance",
       {{"url", {{"a", 1}}}},
       fail(nav + "invalid type: map, expected a string")},
      {"navigate_to_instance", {{"url", "app/home"}}, fail("relative URL without a base")},
      {"navigate_to_instance", {{"url", "https://"}}, fail("empty host")},
      {"navigate_to_instance", {{"url", "https://qim.test:99999/"}}, fail("invalid port number")},
  };
  nlohmann::json calls = nlohmann::json::array();
  // A null `args` is dumped as JSON null, and the page turns it into undefined so that call
  // carries no arguments at all.
  for (const auto& c : cases) calls.push_back({{"name", c.name}, {"args", c.args}});
  Service svc = start_service();
  // Left empty here and filled in by run_in_main, so it outlives the call and can be used for
  // stderr below.
  Client c;
  auto got = run_in_main(svc, "var calls = " + calls.dump() + R"JS(;
    var out = [];
    for (var i = 0; i < calls.length; ++i)
      out.push(await call(calls[i].name, calls[i].args === null ? undefined : calls[i].args));
    await sleep(500);
    out.push(location.pathname);  // the failed navigations left the page where it was
    await report('answers', out);
  )JS",
                         "answers", c);
  ASSERT_TRUE(got && got->is_array());
  // The page appends its pathname after the answers, so a full run gives cases.size() + 1 entries;
  // checking the size first keeps the indexing below in range.
  ASSERT_EQ(got->size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ((*got)[i], cases[i].answer) << cases[i].name << " " << cases[i].args.dump();
  EXPECT_EQ(got->back(), "/auth");
}

// Arguments nested beyond the JSON depth limit are refused, as deep as the page's own JSON writer
// goes; a million levels never leave the page, whose bridge rejects the call itself. The client
// answers every call and the ones after them.
TEST(Commands, DeeplyNestedArgumentsAreRefusedAndTheClientGoesOn) {
  Service svc = start_service();
  Client c;
  auto got = run_in_main(svc, R"JS(
    function nested(depth, object) {
      var v = 0;
      for (var i = 0; i < depth; ++i) v = object ? {a: v} : [v];
      return v;
    }
    var out = {};
    out.arrays128 = await call('get_version', nested(128, false));
    out.objects128 = await call('get_version', nested(128, true));
    out.arrays129 = await call('get_version', nested(129, false));
    out.objects129 = await call('list_vault', {a: nested(128, true)});
    out.deep20000 = await call('get_version', nested(20000, false));
    out.deep1000000 = await call('get_version', nested(1000000, false));
    out.after = await call('get_version', {});
    await report('deep', out);
  )JS",
                         "deep", c);
  ASSERT_TRUE(got) << client_stderr(c);
  // The limit is 128 levels: 128 nested arrays or objects still get the version, and one more
  // level is refused.
  const auto too_deep = answer_error("JSON nested deeper than 128 levels");
  EXPECT_EQ((*got)["arrays128"], answer_value("0.1.39"));
  EXPECT_EQ((*got)["objects128"], answer_value("0.1.39"));
  EXPECT_EQ((*got)["arrays129"], too_deep);
  // Wrapping 128 nested objects in one more object makes 129 levels. The answer is the depth error
  // and not anything from list_vault itself.
  EXPECT_EQ((*got)["objects129"], too_deep);
  EXPECT_EQ((*got)["deep20000"], too_deep);
  // A million levels fail inside the page with a RangeError from its own JSON writer, whose full
  // text is not fixed, so only the prefix is checked.
  const auto& million = (*got)["deep1000000"];
  EXPECT_EQ(million["ok"], false);
  EXPECT_TRUE(million["error"].is_string() &&
              million["error"].get<std::string>().starts_with("RangeError"))
      << million.dump();
  EXPECT_EQ((*got)["after"], answer_value("0.1.39"));
  // With a 0 ms wait this only checks that the client has not already exited after the refused
  // calls.
  EXPECT_FALSE(wait_exit(c, 0ms)) << client_stderr(c);
}

TEST(Commands, NavigateToInstanceOpensAnyAbsoluteAddress) {
  Service svc = start_service();
  page(svc, "/elsewhere", test_page(R"JS(
    await report('elsewhere', location.href);
    var r = await call('navigate_to_instance',
        {url: 'data:text/html,<script>(async function() {' +
              'var listed = await window.__qimShell.invoke("list_vault").catch(String);' +
              'fetch("' + location.origin + '/report/data", {method: "POST", mode: "no-cors",' +
              'body: JSON.stringify({protocol: location.protocol, listed: listed})}); })()<\/script>'});
    await report('data-answer', r);
  )JS"));
  Client c;
  auto got = run_in_main(svc, R"JS(
    var r = await call('navigate_to_instance', {url: location.origin + '/elsewhere?from=auth'});
    await report('answer', r);
  )JS",
                         "answer", c);
  // A successful navigation answers ok with a null value before the new page loads.
  EXPECT_EQ(got.value_or(nullptr), (nlohmann::json{{"ok", true}, {"value", nullptr}}))
      << client_stderr(c);
  // The query string must arrive unchanged. If the report is missing, the lambda lists every
  // request the service saw, to show where the window went instead.
  EXPECT_EQ(wait_report(svc, "elsewhere", 15s).value_or(nullptr),
            service_origin() + "/elsewhere?from=auth")
      << client_stderr(c) << [&] {
           std::string paths;
           for (const auto& r : requests(svc)) paths += r.method + " " + r.path + "\n";
           return paths;
         }();
  // Another scheme: the page of a data: address runs and reports, but as a page of no origin it
  // gets none of the commands that act.
  EXPECT_EQ(wait_report(svc, "data", 15s).value_or(nullptr),
            (nlohmann::json{{"protocol", "data:"},
                            {"listed", "command list_vault is not allowed from null"}}));
}

// Process ids of running copies of the client binary, with their arguments.
std::map<int, std::vector<std::string>> client_processes(const std::filesystem::path& dir) {
  std::map<int, std::vector<std::string>> out;
  std::error_code list_ec;
  // The error_code form of the iterator ends the loop on an error rather than throwing, since
  // processes can end while /proc is being read.
  for (std::filesystem::directory_iterator it("/proc", list_ec), end; !list_ec && it != end;
       it.increment(list_ec)) {
    const std::filesystem::path& e = it->path();
    // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
    int pid = std::atoi(e.filename().c_str());
    if (pid <= 0) continue;
    std::error_code ec;
    // Reading `exe` fails for processes that have ended or belong to another user; those are
    // skipped, as are other programs.
    auto exe = std::filesystem::read_symlink(e / "exe", ec);
    if (ec || exe != client_binary()) continue;
    // Only the copies started from this test's folder (tests run in parallel).
    auto cwd = std::filesystem::read_symlink(e / "cwd", ec);
    if (ec || cwd != dir) continue;
    std::ifstream in(e / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    // `cmdline` ends every argument with a NUL. For example, "bin\0--first\0two words\0\0" splits
    // into bin, --first, "two words" and "", so an empty argument is kept.
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    // The first entry is the program's path, not one of its arguments, so it is dropped.
    if (!args.empty()) args.erase(args.begin());
    out[pid] = args;
  }
  return out;
}

TEST(Commands, RestartAfterUpdateStartsANewInstanceWithTheSameArguments) {
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    // Kept in the data folder, so the new instance does not restart again.
    if (localStorage.getItem('restarted')) { await report('again', true); return; }
    localStorage.setItem('restarted', '1');
    await report('calling', true);
    call('restart_after_update', {}).then(function(r) { report('answered', r); });
  )JS"));
  // An argument with a space and an empty argument check that each one is passed on as it was,
  // neither split nor dropped.
  std::vector<std::string> args = {"--first", "two words", ""};
  auto dir = fresh_dir("client");
  Client c = start_client({.working_dir = dir, .args = args});
  ASSERT_TRUE(wait_report(svc, "calling", 30s)) << client_stderr(c);
  auto status = wait_exit(c, 10s);
  // The old instance must end by itself with status 0 before the new one is looked for.
  ASSERT_TRUE(status) << "the old instance should end";
  EXPECT_EQ(*status, 0);
  std::map<int, std::vector<std::string>> others;
  // Polls until a copy started from this folder appears; the assignment inside the lambda keeps
  // the last list found for the checks below.
  EXPECT_TRUE(wait_until([&] { return !(others = client_processes(dir)).empty(); }, 10s));
  // The new instance loads the application again, from the same data folder.
  EXPECT_TRUE(wait_report(svc, "again", 30s));
  // One load of /app per instance, so at least two.
  EXPECT_GE(count_requests(svc, "/app"), 2u);
  for (const auto& [pid, a] : others) {
    EXPECT_EQ(a, args) << "pid " << pid << "\n" << client_stderr(c);
    ::kill(pid, SIGKILL);
  }
  // The old instance exits before it answers, so no "answered" report is ever stored.
  EXPECT_FALSE(stored_report(svc, "answered")) << "the call is never answered";
}

TEST(Commands, UnbuildableDataFolderIsFatal) {
  auto dir = fresh_dir("client");
  // A regular file with the data folder's name makes the folder impossible to create.
  std::ofstream(dir / "qim-webview") << "a file where the folder should be";
  Client c = start_client({.working_dir = dir});
  auto status = wait_exit(c, 20s);
  ASSERT_TRUE(status) << client_stderr(c);
  // The client is expected to stop with status 101 and print the setup failure on stderr.
  EXPECT_EQ(*status, 101);
  EXPECT_NE(client_stderr(c).find("Failed to setup app: "), std::string::npos) << client_stderr(c);
}

}  // namespace
