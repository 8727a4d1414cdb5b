// The bridge and the navigation handler against what goes wrong on the native side, and the bridge
// against a page that would take its channel, in the real web engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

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

}  // namespace

// A check or handler that throws, a std::exception or anything else, leaves its call answered with
// the failure, and the shell answers the next call.
TEST(PageBridge, AThrowingCheckOrHandlerIsAnsweredAndTheShellGoesOn) {
  const auto fail = [](std::string e) { return json{{"err", e}}; };
  const std::vector<std::pair<std::string, json>> cases = {
      {"check-std", fail("Command check-std failed: check broke")},
      {"check-other", fail("Command check-other failed")},
      {"plugin:probe|std", fail("Command plugin:probe|std failed: access check broke")},
      {"plugin:probe|other", fail("Command plugin:probe|other failed")},
      {"handler-std", fail("Command handler-std failed: handler broke")},
      {"handler-other", fail("Command handler-other failed")},
      {"echo", json{{"ok", json::object()}}},
  };
  json names = json::array();
  for (const auto& c : cases) names.push_back(c.first);
  const std::string url = page_url(
      "throwing", "<script>(async function () {\n  var names = " + names.dump() + R"JS(, out = [];
  for (var i = 0; i < names.length; ++i) {
    try { out.push({ok: await __qimShell.invoke(names[i], {})}); }
    catch (e) { out.push({err: e}); }
  }
  await __qimShell.invoke('report', out);
})();</script>)JS");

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
