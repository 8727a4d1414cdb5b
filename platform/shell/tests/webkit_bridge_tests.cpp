// Page calls through the bridge, init scripts and the navigation handler, in the real web engine.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "common/json.hpp"
#include "envelope.hpp"
#include "internal.hpp"
#include "state.hpp"
#include "url/url.hpp"
#include "webkit_support.hpp"

using nlohmann::json;
using namespace shell;
using namespace shell_test;

namespace {

// Text that would end a JavaScript string, a script element or a template literal if it were
// pasted in unescaped: quotes, script tags, the two line separators, a backtick with a placeholder
// and a trailing backslash. The test checks that it comes back to the page unchanged and that
// window.__pwned is never set.
const std::string HOSTILE =
    "\"); window.__pwned = 1; (\"</script><script>window.__pwned = 2"
    "</script>\u2028\u2029'`${1}`\\";

// The iframe tells the parent what it can see of the bridge and whether it can post a message.
const char* IFRAME_SRCDOC =
    "<script>var r = {bridge: typeof window.__qimShell, init: typeof window.__initRan};"
    "function done(v) { r.direct = v; parent.postMessage(r, '*'); }"
    "try { window.webkit.messageHandlers.qimShell.postMessage("
    "JSON.stringify({cmd: 'echo', args: {}})).then(done, function (e) { done('rejected'); }); }"
    "catch (e) { done('threw'); }</script>";

// Builds the top page. It records the order in which the init script and the page ran, gives the
// iframe its srcdoc, calls each command through __qimShell.invoke, wraps every result as {ok} or
// {err}, and sends all of it in one 'report' call.
std::string bridge_page() {
  // Dumping the source as a JSON string gives a valid JavaScript string literal, with its quotes
  // and backslashes escaped.
  std::string srcdoc = json(IFRAME_SRCDOC).dump();
  // A literal '</' would end the outer script element early, so each one becomes '<\/', which
  // JavaScript reads back as '</'. For example, '</script>' becomes '<\/script>'. The replacement
  // holds no '</', so the loop ends.
  for (std::size_t at; (at = srcdoc.find("</")) != std::string::npos;)
    srcdoc.replace(at, 2, "<\\/");
  return R"(<!doctype html><html><body><script>
var order = (window.__order || []).concat(['page']);
var iframeResult = new Promise(function (resolve) {
  window.addEventListener('message', function (e) { resolve(e.data); });
});
</script><iframe id="f"></iframe><script>
document.getElementById('f').srcdoc = )" +
         srcdoc + R"(;
async function cap(name, args) {
  try { return {ok: await __qimShell.invoke(name, args)}; } catch (e) { return {err: e}; }
}
(async function () {
  var out = {order: order};
  out.echo = await cap('echo', {a: [1, 'x', {b: null}], app: 7});
  out.noargs = await cap('echo');
  out.fail = await cap('fail', {});
  out.hostile = await cap('hostile', {});
  out.bytes = await cap('bytes', new Uint8Array([0, 1, 255]));
  out.argtype = await cap('read_path', {path: 5});
  out.argmissing = await cap('read_path', {});
  out.argbytes = await cap('read_path', new Uint8Array([1]));
  out.unknown = await cap('List_vault', {});
  out.plugin = await cap('plugin:event|listen', {event: 'x'});
  out.channel = await cap('plugin:channel|fetch_data_part', {});
  out.forget = await cap('forget', {});
  out.later = await cap('later', {n: 41});
  out.pwned = typeof window.__pwned;
  out.iframe = await iframeResult;
  await __qimShell.invoke('report', out);
})();
</script></body></html>)";
}

}  // namespace

TEST(PageBridge, CallsAnswersAndErrorsRoundTrip) {
  json report;
  std::string report_label, report_origin;
  // Returning true means the call was taken. Returning false hands it back to the shell, and the
  // page then sees the 'not found' error checked below.
  CommandHandler handler = [&](CommandRequest req) {
    const std::string name = req.name;
    if (name == "echo") {
      // A call made without arguments arrives as an empty JSON object, as report['noargs']
      // expects.
      resolve_command(req, std::get<json>(req.payload));
    } else if (name == "fail") {
      resolve_command(req, common::Err{string_error_value("it failed: \"quoted\"")});
    } else if (name == "hostile") {
      resolve_command(req, json(HOSTILE));
    } else if (name == "bytes") {
      // A Uint8Array argument arrives as RawBody rather than JSON, and its bytes come back as the
      // array [0,1,255].
      const auto* raw = std::get_if<RawBody>(&req.payload);
      resolve_command(req, raw ? json(*raw) : json("not bytes"));
    } else if (name == "read_path") {
      // read_string_arg fails on a non-string value, a missing key or a bytes payload. Its error
      // text reaches the page unchanged, as the three read_path expectations show.
      auto r = read_string_arg(req, name, "path");
      resolve_command(
          req, r.ok() ? InvokeResult(json(r.value())) : InvokeResult(common::Err{r.error()}));
    } else if (name == "forget") {
      // Taken and dropped without an answer.
    } else if (name == "later") {
      // The request is moved into a detached thread and answered 50 ms later, off the UI thread.
      // The page must still get n + 1, here 41 + 1 = 42.
      std::thread([req = std::move(req)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int n = std::get<json>(req.payload).value("n", 0);
        resolve_command(req, json(n + 1));
      }).detach();
    } else if (name == "report") {
      report = std::get<json>(req.payload);
      report_label = req.webview_label;
      report_origin = req.origin;
      // Closing the last window ends run_test_app, so report has to be filled before this call.
      answer_and_close(req);
    } else {
      return false;
    }
    return true;
  };
  SetupHook setup = [](AppHandle& app) -> common::Result<void> {
    auto dir = temp_folder("bridge");
    write_file(dir / "index.html", bridge_page());
    auto b = new_webview_window(app, "main", file_url(dir / "index.html"));
    // The init script records the type of __qimShell at the moment it runs, and the page then
    // appends 'page'. With the bridge present before both, the result is ['init:object','page'].
    add_initialization_script(
        b, "window.__initRan = true; window.__order = ['init:' + typeof window.__qimShell];");
    auto w = build_webview_window(std::move(b));
    if (!w.ok()) return common::err(w.error());
    return {};
  };
  run_test_app(handler, setup);

  // Every check below reads the report, so the test stops here if the report never came.
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report_label, "main");
  // The shell's bridge exists before the program's init script, which runs before the page.
  EXPECT_EQ(report["order"], json::parse(R"(["init:object","page"])"));
  EXPECT_EQ(report["echo"]["ok"], json::parse(R"({"a":[1,"x",{"b":null}],"app":7})"));
  EXPECT_EQ(report["noargs"]["ok"], json::object());
  EXPECT_EQ(report["fail"]["err"], "it failed: \"quoted\"");
  EXPECT_EQ(report["hostile"]["ok"], HOSTILE);
  EXPECT_EQ(report["pwned"], "undefined");
  EXPECT_EQ(report["bytes"]["ok"], json::parse("[0,1,255]"));
  EXPECT_EQ(report["argtype"]["err"],
            "invalid args `path` for command `read_path`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(report["argmissing"]["err"],
            "invalid args `path` for command `read_path`: command read_path missing required key "
            "path");
  EXPECT_EQ(report["argbytes"]["err"],
            "invalid args `path` for command `read_path`: command read_path expected a value for "
            "key path but the IPC call used a bytes payload");
  EXPECT_EQ(report["unknown"]["err"], "Command List_vault not found");
  EXPECT_EQ(report["plugin"]["err"], "Command plugin:event|listen not allowed by ACL");
  EXPECT_EQ(report["channel"]["err"], "channel data not found");
  // A request dropped without resolve_command still gets an answer to the page, and that answer is
  // this error.
  EXPECT_EQ(report["forget"]["err"], "Command forget returned no answer");
  EXPECT_EQ(report["later"]["ok"], 42);
  // Inner frames get neither the bridge nor the program's scripts, and cannot call directly.
  EXPECT_EQ(report["iframe"]["bridge"], "undefined");
  EXPECT_EQ(report["iframe"]["init"], "undefined");
  // 'threw' means the try block failed when posting from the inner frame; 'rejected' or an answer
  // would mean the post went through.
  EXPECT_EQ(report["iframe"]["direct"], "threw") << report["iframe"].dump();
  // A file: page has an opaque origin.
  EXPECT_EQ(report_origin, "null");
}

// Raw messages posted from the bridge's own world, where only the shell's script runs: each is read
// whole, with its length, and a message above the limit is refused before it is read, in UTF-8
// bytes too; arguments deeper than the JSON depth limit are refused, however deep. Next to them,
// the page's calls: 50 MB goes through, more than the limit is refused before it is sent.
TEST(PageBridge, MessagesAreReadWholeAndBoundedInSizeAndDepth) {
  // Each raw message is a one-line JSON header of origin, command and body kind, then a newline,
  // then the body. This header asks for echo with a JSON body.
  const std::string head = "[\"https://a.test\",\"echo\",\"json\"]\n";
  // Nested arrays of the given depth around a 0; for example, arrays(2) is '[[0]]'.
  auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + "0" + std::string(depth, ']');
  };
  struct Case {
    json message;  // a string is posted as it is; anything else as a value that is no text
    json answer;
  };
  auto ok = [](json v) { return json{{"ok", true}, {"value", v}}; };
  auto fail = [](std::string_view e) { return json{{"ok", false}, {"error", e}}; };
  const auto malformed = fail(detail::MALFORMED_TEXT);
  // The malformed cases cover a NUL followed by extra text, a second JSON value, a cut-off body, a
  // missing newline, a plain object, a two-field header, an unknown body kind, text after the
  // header, and a stray character in a bytes body. The depth cases show that a body exactly
  // JSON_DEPTH_LIMIT deep passes, a million-deep body is refused as too deep, and a million-deep
  // header is simply malformed.
  std::vector<Case> cases = {
      {head + "{\"a\":1}", ok({{"a", 1}})},
      {head + "{\"a\":1}" + std::string(1, '\0') + "garbage", malformed},
      {head + "{\"a\":1} {}", malformed},
      {head + "{\"a\":", malformed},
      {"[\"https://a.test\",\"echo\",\"json\"]", malformed},
      {"{\"cmd\":\"echo\",\"args\":{}}", malformed},
      {"[\"https://a.test\",\"echo\"]\n{}", malformed},
      {"[\"https://a.test\",\"echo\",\"text\"]\n{}", malformed},
      {"[\"https://a.test\",\"echo\",\"json\"] x\n{}", malformed},
      {"[\"https://a.test\",\"echo\",\"json\"]" + std::string(1, '\0') + "x\n{}", malformed},
      {"[\"https://a.test\",\"echo\",\"bytes\"]\nAAH/", ok({0, 1, 255})},
      {"[\"https://a.test\",\"echo\",\"bytes\"]\nAAH/!", malformed},
      {"[\"https://b.test\",\"origin\",\"json\"]\n{}", ok("https://b.test")},
      // Refused calls are answered before their arguments are read.
      {"[\"https://a.test\",\"plugin:event|listen\",\"json\"]\n{nothing",
       fail("Command plugin:event|listen not allowed by ACL")},
      {"[\"https://a.test\",\"refused\",\"json\"]\n{nothing", fail("refused here")},
      {json::object(), malformed},
      {"[\"https://a.test\",\"accepted\",\"json\"]\n" + arrays(common::JSON_DEPTH_LIMIT), ok(true)},
      {head + arrays(1000000), fail(common::json_too_deep_text())},
      {arrays(1000000) + "\n{}", malformed},
  };
  // The probe posts every case in order and collects each parsed answer, posting any non-string
  // case as an empty object. It then posts two messages just over BRIDGE_MESSAGE_LIMIT and sends
  // all the answers back as 'raw-report'.
  json messages = json::array();
  for (const auto& c : cases) messages.push_back(c.message);
  // In the bridge's world: the cases, then one just above the limit.
  const std::string probe = "(async function () {\n  var h = window.webkit.messageHandlers." +
                            std::string(detail::BRIDGE_HANDLER) +
                            ", out = [];\n  var cases = " + messages.dump() + R"JS(;
  for (var i = 0; i < cases.length; ++i)
    out.push(JSON.parse(await h.postMessage(typeof cases[i] === 'string' ? cases[i] : {})));
  var limit = )JS" + std::to_string(shell::BRIDGE_MESSAGE_LIMIT) +
                            R"JS(, head = '["null","echo","json"]\n"';
  out.push(JSON.parse(await h.postMessage(head + 'x'.repeat(limit) + '"')));
  // Within the limit in length, beyond it in UTF-8 (three bytes a character).
  out.push(JSON.parse(await h.postMessage(head + '\u20ac'.repeat(limit / 3) + '"')));
  await h.postMessage('["null","raw-report","json"]\n' + JSON.stringify(out));
})();)JS";

  json raw, page;
  CommandHandler handler = [&](CommandRequest req) {
    const json* args = std::get_if<json>(&req.payload);
    if (req.name == "echo") {
      // Echo answers with the JSON body, or with the raw bytes as an array of numbers when the
      // body kind was bytes.
      resolve_command(req, args ? *args : json(std::get<RawBody>(req.payload)));
    } else if (req.name == "accepted") {
      resolve_command(req, json(true));
    } else if (req.name == "origin") {
      resolve_command(req, json(req.origin));
    } else if (req.name == "refused") {
      resolve_command(req, common::Err{string_error_value("handler reached")});
    } else if (req.name == "size") {
      // Only the length of s is answered, so the 50,000,000-character string is never sent back.
      resolve_command(req, json((*args)["s"].get_ref<const std::string&>().size()));
    } else if (req.name == "page-report") {
      // The probe starts only here, after the page's own calls have finished, so the two sets of
      // calls cannot interleave.
      page = *args;
      resolve_command(req, json(nullptr));
      auto w = get_webview_window(req.app, "main");
      // The probe is evaluated in detail::BRIDGE_WORLD rather than the page's world, so it posts
      // to the bridge's handler directly instead of going through __qimShell.invoke.
      webkit_web_view_evaluate_javascript(w->lease.lock()->view, probe.c_str(), -1,
                                          detail::BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
    } else if (req.name == "raw-report") {
      raw = *args;
      answer_and_close(req);
    } else {
      return false;
    }
    return true;
  };
  // The page sends one argument of 50,000,000 characters, which must pass. It then sends one of
  // exactly BRIDGE_MESSAGE_LIMIT characters, which is over the limit once wrapped and is refused
  // with TOO_LARGE_TEXT.
  SetupHook setup = [](AppHandle& app) -> common::Result<void> {
    auto dir = temp_folder("raw");
    write_file(dir / "index.html",
               "<script>(async function () {\n"
               "  async function cap(name, args) {\n"
               "    try { return {ok: await __qimShell.invoke(name, args)}; }\n"
               "    catch (e) { return {err: e}; }\n  }\n"
               "  var fifty = await cap('size', {s: 'x'.repeat(50000000)});\n"
               "  var over = await cap('size', {s: 'x'.repeat(" +
                   std::to_string(shell::BRIDGE_MESSAGE_LIMIT) +
                   ")});\n"
                   "  await __qimShell.invoke('page-report', "
                   "{fifty: fifty, over: over});\n"
                   "})();</script>");
    auto w = build_webview_window(new_webview_window(app, "main", file_url(dir / "index.html")));
    if (!w.ok()) return common::err(w.error());
    return {};
  };
  // The 150-second timeout leaves time for the 50 MB call. The check refuses only 'refused', so
  // that case gets 'refused here'; 'handler reached' would mean the handler had run.
  run_test_app(handler, setup, 150, [](const PageCall& c) -> std::optional<std::string> {
    if (c.command == "refused") return "refused here";
    return std::nullopt;
  });

  EXPECT_EQ(page["fifty"], (json{{"ok", 50000000}}));
  EXPECT_EQ(page["over"], (json{{"err", detail::TOO_LARGE_TEXT}}));
  // The two answers beyond the cases come from the two oversize messages.
  ASSERT_EQ(raw.size(), cases.size() + 2) << raw.dump().substr(0, 2000);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(raw[i], cases[i].answer) << i << ": " << cases[i].message.dump().substr(0, 200);
  EXPECT_EQ(raw[cases.size()], fail(detail::TOO_LARGE_TEXT));
  EXPECT_EQ(raw[cases.size() + 1], fail(detail::TOO_LARGE_TEXT));
}

// index.html loads blocked.html in an iframe, which must be allowed, then tries to go to
// blocked.html at top level, which must be refused. After 1.5 s it calls still-here and then goes
// to allowed.html.
TEST(NavigationHandler, RefusesTopLevelNavigationsButNotInnerFrames) {
  std::vector<std::string> asked;
  std::vector<std::string> calls;
  CommandHandler handler = [&](CommandRequest req) {
    calls.push_back(req.name);
    resolve_command(req, json(nullptr));
    // Closing on either call ends the run whichever way the navigation goes. blocked.html calls
    // only when it is the top document, so its iframe copy stays silent.
    if (req.name == "arrived" || req.name == "blocked-loaded")
      if (auto w = get_webview_window(req.app, "nav")) destroy_window(*w);
    return true;
  };
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto dir = temp_folder("nav");
    write_file(dir / "blocked.html",
               "<script>if (window === top) __qimShell.invoke('blocked-loaded');</script>");
    write_file(dir / "allowed.html", "<script>__qimShell.invoke('arrived');</script>");
    write_file(dir / "index.html", R"(<iframe id="f"></iframe><script>
var f = document.getElementById('f');
f.onload = function () {
  __qimShell.invoke('iframe-loaded');
  location.href = 'blocked.html';
  setTimeout(function () {
    __qimShell.invoke('still-here').then(function () { location.href = 'allowed.html'; });
  }, 1500);
};
f.src = 'blocked.html';
</script>)");
    auto b = new_webview_window(app, "nav", file_url(dir / "index.html"));
    set_navigation_handler(b, [&](const url::Url& target) {
      // Records the part after the last '/'; for example, '/tmp/x/blocked.html' gives
      // 'blocked.html'. The expected list below has no entry for the iframe's load.
      asked.push_back(target.pathname().substr(target.pathname().rfind('/') + 1));
      return !target.pathname().ends_with("/blocked.html");
    });
    auto w = build_webview_window(std::move(b));
    if (!w.ok()) return common::err(w.error());
    return {};
  };
  run_test_app(handler, setup);
  // The absence of blocked-loaded shows the top-level navigation was refused, and still-here shows
  // the page kept running after it.
  EXPECT_EQ(calls, (std::vector<std::string>{"iframe-loaded", "still-here", "arrived"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"index.html", "blocked.html", "allowed.html"}));
}

// Answers reach the page in the order they were given, one given on the UI thread after one given
// on another thread too.
TEST(PageBridge, AnswersKeepTheOrderTheyWereGivenIn) {
  json report;
  std::optional<CommandRequest> first;
  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "first") {
      first = std::move(req);  // answered during the second call, from a thread of its own
    } else if (req.name == "second") {
      // join makes sure the first answer is given from another thread before the second is given
      // on the UI thread. Capturing by reference holds because that thread ends before this lambda
      // returns.
      if (first) std::thread([&] { resolve_command(*first, json("first")); }).join();
      resolve_command(req, json("second"));
    } else if (req.name == "report") {
      report = std::get<json>(req.payload);
      answer_and_close(req);
    } else {
      return false;
    }
    return true;
  };
  // The page records answers in the order they arrive, not the order in which it made the calls.
  SetupHook setup = open_main(page_url("order", R"(<script>(async function () {
  var order = [];
  function note(v) { order.push(v); }
  await Promise.all([__qimShell.invoke('first').then(note), __qimShell.invoke('second').then(note)]);
  await __qimShell.invoke('report', {order: order});
})();</script>)"));
  run_test_app(handler, setup);
  EXPECT_EQ(report["order"], json::parse(R"(["first","second"])"));
}
