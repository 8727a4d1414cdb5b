// The bridge and the navigation handler against what goes wrong on the native side, and the bridge
// against a page that would take its channel, in the real web engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "url/url.hpp"
#include "webkit_support.hpp"

using nlohmann::json;
using namespace shell;
using namespace shell_test;

namespace {

// Answers "echo" with its arguments, kept in `echoed`, and takes "report" into `report`, which
// ends the test.
CommandHandler echo_and_report(json& report, std::vector<json>& echoed) {
  return [&report, &echoed](CommandRequest req) {
    if (req.name == "echo") {
      echoed.push_back(std::get<json>(req.payload));
      resolve_command(req, echoed.back());
    } else if (req.name == "report") {
      report = std::get<json>(req.payload);
      answer_and_close(req);
    } else {
      return false;
    }
    return true;
  };
}

// What the page of calling_page calls, and what it should report for it.
using Calls = std::vector<std::pair<std::string, json>>;

// A page that calls each name of `calls` in turn, with no arguments, and reports for each `kept`
// (an expression of the answer `v`) or {err: the error}.
std::string calling_page(const std::string& folder, const Calls& calls, const std::string& kept) {
  json names = json::array();
  for (const auto& c : calls) names.push_back(c.first);
  return page_url(folder, "<script>(async function () {\n  var names = " + names.dump() +
                              R"JS(, out = [];
  for (var i = 0; i < names.length; ++i) {
    try { var v = await __qimShell.invoke(names[i], {}); out.push()JS" +
                              kept + R"JS(); }
    catch (e) { out.push({err: e}); }
  }
  await __qimShell.invoke('report', out);
})();</script>)JS");
}

}  // namespace

// A check or handler that throws, a std::exception or anything else, leaves its call answered with
// the failure, and the shell answers the next call.
TEST(PageBridge, AThrowingCheckOrHandlerIsAnsweredAndTheShellGoesOn) {
  const auto fail = [](std::string e) { return json{{"err", e}}; };
  const Calls cases = {
      {"check-std", fail("Command check-std failed: check broke")},
      {"check-other", fail("Command check-other failed")},
      {"plugin:probe|std", fail("Command plugin:probe|std failed: access check broke")},
      {"plugin:probe|other", fail("Command plugin:probe|other failed")},
      {"handler-std", fail("Command handler-std failed: handler broke")},
      {"handler-other", fail("Command handler-other failed")},
      {"echo", json{{"ok", json::object()}}},
  };
  const std::string url = calling_page("throwing", cases, "{ok: v}");

  json report;
  std::vector<json> echoed;
  CommandHandler answer = echo_and_report(report, echoed);
  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "handler-std") throw std::runtime_error("handler broke");
    if (req.name == "handler-other") throw 7;
    return answer(std::move(req));
  };
  PageCallCheck command_check = [](const PageCall& c) -> std::optional<std::string> {
    if (c.command == "check-std") throw std::runtime_error("check broke");
    if (c.command == "check-other") throw 7;
    return std::nullopt;
  };
  ShellContext context = test_context();
  context.page_call_check = [](const PageCall& c) -> std::optional<std::string> {
    if (c.command == "plugin:probe|std") throw std::runtime_error("access check broke");
    throw 7;
  };
  run_test_app(handler, open_main(url), 40, command_check, std::move(context));

  ASSERT_EQ(report.size(), cases.size()) << report.dump();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(report[i], cases[i].second) << cases[i].first;
}

// An answer whose text would pass the message limit, a value or an error, given on the UI thread
// or on another one, is refused with a text that names its command and never reaches the engine;
// one at the limit arrives whole, and the shell goes on.
TEST(PageBridge, AnswersPastTheMessageLimitAreRefused) {
  // A text of plain characters is answered as {"ok":true,"value":"..."}, 22 bytes around it.
  const std::size_t room = BRIDGE_MESSAGE_LIMIT - 22;
  auto text = [](std::size_t n, char c) { return nlohmann::ordered_json(std::string(n, c)); };
  auto refused = [](const std::string& name) {
    return json{{"err", "Command " + name + " answer refused: it is larger than 64 MiB"}};
  };
  const Calls cases = {
      {"at-limit", json{{"length", room}}},
      {"past", refused("past")},
      {"past-from-a-thread", refused("past-from-a-thread")},
      {"error-past", refused("error-past")},
      {"after", json{{"length", 5}}},
  };
  // The page reports the length of what it got, not the text.
  const std::string url = calling_page("answer-limit", cases, "{length: v.length}");

  json report;
  std::vector<json> echoed;
  CommandHandler report_only = echo_and_report(report, echoed);
  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "at-limit") {
      resolve_command(req, text(room, 'x'));
    } else if (req.name == "past") {
      resolve_command(req, text(room + 1, 'x'));
    } else if (req.name == "past-from-a-thread") {
      std::thread([req = std::move(req), text, room]() mutable {
        resolve_command(req, text(room + 1, 'x'));
      }).detach();
    } else if (req.name == "error-past") {
      resolve_command(req, common::Err{string_error_value(std::string(room + 1, 'e'))});
    } else if (req.name == "after") {
      resolve_command(req, json("fine."));
    } else {
      return report_only(std::move(req));
    }
    return true;
  };
  run_test_app(handler, open_main(url), 60);

  ASSERT_EQ(report.size(), cases.size()) << report.dump().substr(0, 2000);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(report[i], cases[i].second) << cases[i].first;
}

// A navigation handler that throws, a std::exception or anything else, lets the hop go on.
TEST(NavigationHandler, AThrowingHandlerLetsTheNavigationGoOn) {
  auto dir = temp_folder("nav-throws");
  write_file(dir / "index.html", "<script>location.href = 'next.html';</script>");
  write_file(dir / "next.html", "<script>__qimShell.invoke('report', location.pathname);</script>");
  std::vector<std::string> asked;
  json report;
  std::vector<json> echoed;
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto b = new_webview_window(app, "main", file_url(dir / "index.html"));
    set_navigation_handler(b, [&](const url::Url& target) -> bool {
      asked.push_back(target.pathname().substr(target.pathname().rfind('/') + 1));
      if (asked.size() == 1) throw std::runtime_error("handler broke");
      throw 7;
    });
    auto w = build_webview_window(std::move(b));
    if (!w.ok()) return common::err(w.error());
    return {};
  };
  run_test_app(echo_and_report(report, echoed), setup);
  EXPECT_EQ(asked, (std::vector<std::string>{"index.html", "next.html"}));
  EXPECT_TRUE(report.is_string() && report.get<std::string>().ends_with("/next.html"))
      << report.dump();
}

// document.open() runs the shell's scripts again in the document it empties. A channel that the
// page's script offers then, as the page half does, is taken by no one: it gets no
// acknowledgement and no call sent through it arrives, while the page's bridge keeps working.
TEST(PageBridge, ADocumentOpenedAgainCannotOfferAChannelOfItsOwn) {
  auto dir = temp_folder("reopened");
  write_file(dir / "index.html", R"(<!doctype html><body><script>
window.addEventListener('load', function () {
  setTimeout(function () {
    document.open();
    document.write('<script src="offer.js"><\/script>');
    document.close();
  }, 0);
});
</script></body>)");
  write_file(dir / "offer.js", R"JS(
var mine = document.createElement('span'), seen = {acks: 0, answers: []};
mine.addEventListener('qimshell-ack', function () { seen.acks++; });
mine.addEventListener('qimshell-answer', function (e) { seen.answers.push(e.detail); });
function offer() {
  document.dispatchEvent(new FocusEvent('qimshell-hello', {relatedTarget: mine}));
  mine.dispatchEvent(new CustomEvent('qimshell-call',
                                     {detail: '1\n"echo"\njson\n{"via":"own channel"}'}));
}
document.addEventListener('qimshell-ready', offer, true);
offer();
setTimeout(async function () {
  offer();
  try { seen.bridge = await __qimShell.invoke('echo', {via: 'bridge'}); }
  catch (e) { seen.bridge = {err: e}; }
  await new Promise(function (r) { setTimeout(r, 300); });
  await __qimShell.invoke('report', seen);
}, 300);
)JS");

  json report;
  std::vector<json> echoed;
  run_test_app(echo_and_report(report, echoed), open_main(file_url(dir / "index.html")));

  EXPECT_EQ(report["acks"], 0);
  EXPECT_EQ(report["answers"], json::array());
  EXPECT_EQ(report["bridge"], (json{{"via", "bridge"}}));
  EXPECT_EQ(echoed, (std::vector<json>{{{"via", "bridge"}}}));
}
