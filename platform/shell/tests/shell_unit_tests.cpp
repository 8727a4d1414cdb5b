// The shell's pure parts: argument texts, routing, navigation decisions, answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "command_testing.hpp"
#include "common/json.hpp"
#include "envelope.hpp"
#include "internal.hpp"
#include "navigation.hpp"
#include "page_guard.hpp"
#include "reply.hpp"
#include "routing.hpp"
#include "shell/command.hpp"
#include "url/url.hpp"

using nlohmann::json;
using namespace shell;
using shell::testing::error_of;
using shell::testing::request;

TEST(ArgumentReaders, StringArgumentTexts) {
  const std::string head = "invalid args `path` for command `read_vault_file`: ";
  struct Case {
    const char* args;
    std::string expected;  // empty: the value "ok" is read
  } cases[] = {
      {R"({"path":"ok"})", ""},
      {R"({"path":"ok","app":5,"x":1})", ""},
      {R"({})", head + "command read_vault_file missing required key path"},
      {R"([])", head + "command read_vault_file missing required key path"},
      {R"(null)", head + "command read_vault_file missing required key path"},
      {R"("path")", head + "command read_vault_file missing required key path"},
      {R"({"Path":"ok"})", head + "command read_vault_file missing required key path"},
      {R"({"path":null})", head + "invalid type: null, expected a string"},
      {R"({"path":true})", head + "invalid type: boolean `true`, expected a string"},
      {R"({"path":false})", head + "invalid type: boolean `false`, expected a string"},
      {R"({"path":5})", head + "invalid type: integer `5`, expected a string"},
      {R"({"path":-5})", head + "invalid type: integer `-5`, expected a string"},
      {R"({"path":18446744073709551615})",
       head + "invalid type: integer `18446744073709551615`, expected a string"},
      {R"({"path":1.5})", head + "invalid type: floating point `1.5`, expected a string"},
      {R"({"path":5.0})", head + "invalid type: floating point `5.0`, expected a string"},
      {R"({"path":1e-7})", head + "invalid type: floating point `0.0000001`, expected a string"},
      {R"({"path":1e20})",
       head + "invalid type: floating point `100000000000000000000.0`, expected a string"},
      {R"({"path":[1]})", head + "invalid type: sequence, expected a string"},
      {R"({"path":{"a":1}})", head + "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // request builds the call as the main window's page would send it, with the JSON parsed from
    // the case text.
    auto req = request("read_vault_file", json::parse(c.args));
    auto r = read_string_arg(req, "read_vault_file", "path");
    if (c.expected.empty()) {
      ASSERT_TRUE(r.ok()) << error_of(r.error());
      EXPECT_EQ(r.value(), "ok");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(error_of(r.error()), c.expected);
    }
  }
}

// The request is named read_vault_file, but the texts name open_provider_browser, so the readers
// take the command name for their text from their own argument, not from the request. Both readers
// refuse a bytes payload with the same text, even the optional one.
TEST(ArgumentReaders, BytesPayloadIsRefusedByEveryReader) {
  auto req = request("read_vault_file", RawBody{1, 2, 3});
  const std::string text =
      "invalid args `title` for command `open_provider_browser`: command open_provider_browser "
      "expected a value for key title but the IPC call used a bytes payload";
  auto a = read_string_arg(req, "open_provider_browser", "title");
  auto b = read_optional_string_arg(req, "open_provider_browser", "title");
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(error_of(a.error()), text);
  EXPECT_EQ(error_of(b.error()), text);
}

// The optional reader gives nothing for a missing key, a null value or a payload that is not an
// object, keeps any string exactly as sent (spaces and the empty string included), and still fails
// on a value of the wrong type, with the same text as the required reader.
TEST(ArgumentReaders, OptionalStringArgument) {
  struct Case {
    const char* args;
    std::optional<std::string> value;
    std::string error;
  } cases[] = {
      {R"({})", std::nullopt, ""},
      {R"({"title":null})", std::nullopt, ""},
      {R"([1,2])", std::nullopt, ""},
      {R"({"title":"  x "})", "  x ", ""},
      {R"({"title":""})", "", ""},
      {R"({"title":7})", std::nullopt,
       "invalid args `title` for command `open_provider_browser`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto req = request("read_vault_file", json::parse(c.args));
    auto r = read_optional_string_arg(req, "open_provider_browser", "title");
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(error_of(r.error()), c.error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), c.value);
    }
  }
}

// Only names starting with lowercase "plugin:" ask the check; the counter asked records each time
// it was consulted. Program names, "Plugin:" with a capital, and the exact fetch command are
// routed without asking, while a name that merely starts with the fetch command is asked about and
// refused. An allowed plugin name splits at the first two bars: "plugin:a|b|c" gives plugin a and
// command b, and "plugin:window" gives an empty command.
TEST(Routing, DecidesWhereEachCallGoes) {
  int asked = 0;
  PageCallCheck refuse_all = [&](const PageCall& c) -> std::optional<std::string> {
    ++asked;
    return detail::not_allowed_text(c.command);
  };
  PageCallCheck allow_all = [&](const PageCall&) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  using K = detail::Route::Kind;
  struct Case {
    std::string name;
    bool allow;
    K kind;
    std::string plugin, command, refusal;
    int asks;
  } cases[] = {
      {"get_version", false, K::Program, "", "get_version", "", 0},
      {"Plugin:event|listen", false, K::Program, "", "Plugin:event|listen", "", 0},
      {"plugin:event|listen", false, K::Refused, "", "",
       "Command plugin:event|listen not allowed by ACL", 1},
      {"plugin:updater|check", false, K::Refused, "", "",
       "Command plugin:updater|check not allowed by ACL", 1},
      {"plugin:", false, K::Refused, "", "", "Command plugin: not allowed by ACL", 1},
      {"plugin:window", false, K::Refused, "", "", "Command plugin:window not allowed by ACL", 1},
      {std::string(CHANNEL_FETCH_COMMAND), false, K::ChannelFetch, "", "", "", 0},
      {std::string(CHANNEL_FETCH_COMMAND) + "x", false, K::Refused, "", "",
       "Command " + std::string(CHANNEL_FETCH_COMMAND) + "x not allowed by ACL", 1},
      {"plugin:window|show", true, K::Plugin, "window", "show", "", 1},
      {"plugin:window", true, K::Plugin, "window", "", "", 1},
      {"plugin:a|b|c", true, K::Plugin, "a", "b", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked = 0;
    auto r = detail::route_call({c.name, "main", "main", "null"}, c.allow ? allow_all : refuse_all);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.plugin, c.plugin);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(asked, c.asks);
  }
  // Without a check every plugin call is refused.
  auto r = detail::route_call({"plugin:path|resolve_directory", "main", "main", "null"}, {});
  EXPECT_EQ(r.kind, K::Refused);
  EXPECT_EQ(r.refusal, "Command plugin:path|resolve_directory not allowed by ACL");
}

// The handler is asked only for main-frame targets that parse as URLs, and it gets the parsed
// form, with the host lowercased as in the first case. Subframe targets, unparsable text, the
// empty string and a host with a space are all allowed without asking.
TEST(Navigation, AsksTheHandlerForTopLevelTargetsThatParse) {
  std::vector<std::string> seen;
  NavigationHandler refuse_watch = [&](const url::Url& u) {
    seen.push_back(u.href());
    return u.pathname() != "/watch";
  };
  struct Case {
    const char* target;
    bool main_frame;
    bool allowed;
    const char* seen;  // what the handler was given, or null when not asked
  } cases[] = {
      {"https://Example.com/watch?v=1#t", true, false, "https://example.com/watch?v=1#t"},
      {"https://example.com/home", true, true, "https://example.com/home"},
      {"https://example.com/watch", false, true, nullptr},
      {"not a url", true, true, nullptr},
      {"", true, true, nullptr},
      {"https://exa mple.com/watch", true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    seen.clear();
    EXPECT_EQ(detail::decide_navigation({c.target, c.main_frame}, refuse_watch), c.allowed);
    if (c.seen) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], c.seen);
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  // With no handler set, every navigation is allowed.
  EXPECT_TRUE(detail::decide_navigation({"https://example.com/watch", true}, {}));
}

// A response is saved rather than shown by its disposition type alone, as the engine reads it.
TEST(Responses, AnAttachmentIsTheDispositionTypeInAnyCase) {
  // Leading spaces and tabs are skipped, the type is compared without regard to case, and anything
  // after a semicolon is ignored, so a filename containing "attachment" does not count. A longer
  // word, a split word, an empty header or a header starting with a semicolon is not an
  // attachment.
  struct Case {
    const char* disposition;
    bool attachment;
  } cases[] = {
      {"attachment", true},
      {"ATTACHMENT; filename=\"notes.txt\"", true},
      {" \tAttachment ;filename*=UTF-8''report.pdf", true},
      {"attachment;", true},
      {"inline", false},
      {"inline; filename=\"attachment\"", false},
      {"attachments", false},
      {"attach ment", false},
      {"", false},
      {"; attachment", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::is_attachment(c.disposition), c.attachment) << c.disposition;
}

// One MainFrameNavigation state is fed step by step: Started resets it, FirstRequest and
// RedirectHop targets are asked about, and a Redirected target judged earlier as a RedirectHop is
// not asked again, while one never seen before is. After a refusal every later step returns false
// without asking, until the next Started.
TEST(Navigation, JudgesEachHopOnceAndStopsAtTheFirstRefusal) {
  using S = detail::NavigationStep;
  std::vector<std::string> asked;
  NavigationHandler refuse_watch = [&](const url::Url& u) {
    asked.push_back(u.pathname());
    return u.pathname() != "/watch";
  };
  struct Step {
    S step;
    const char* address;
    bool proceeds;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> asked;
  } cases[] = {
      {"a refused first hop ends the navigation unasked",
       {{S::Started, "", true},
        {S::FirstRequest, "https://a.test/watch", false},
        {S::RedirectHop, "https://a.test/consent", false},
        {S::Response, "", false}},
       {"/watch"}},
      {"a redirect hop is refused before it is sent",
       {{S::Started, "", true},
        {S::FirstRequest, "https://a.test/r", true},
        {S::RedirectHop, "https://a.test/watch", false}},
       {"/r", "/watch"}},
      {"a hop judged before it was sent is not asked again when followed",
       {{S::Started, "", true},
        {S::FirstRequest, "https://a.test/r", true},
        {S::RedirectHop, "https://a.test/s", true},
        {S::Redirected, "https://a.test/s", true},
        {S::Redirected, "https://a.test/watch", false},
        {S::Response, "", false}},
       {"/r", "/s", "/watch"}},
      {"a new navigation starts afresh; unparsed addresses go unasked",
       {{S::Started, "", true},
        {S::FirstRequest, "https://a.test/watch", false},
        {S::Started, "", true},
        {S::FirstRequest, "not a url", true},
        {S::Response, "", true}},
       {"/watch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // A fresh navigation state for each case, so no decision carries over between cases.
    detail::MainFrameNavigation navigation;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.address);
      EXPECT_EQ(detail::continue_navigation(navigation, s.step, s.address, refuse_watch),
                s.proceeds);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// A page's arguments as deep as the bounded reader takes are read; deeper ones are refused with its
// text, however deep, while a header nested so is no header at all.
TEST(Envelope, ReadsHeaderAndArgumentsWithinTheDepthLimit) {
  // nested wraps "0" in depth copies of the pair, e.g. nested(2, "[", "]") is "[[0]]".
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string before, after;
    for (std::size_t i = 0; i < depth; ++i) before += open, after += close;
    return before + "0" + after;
  };
  // A message is a header line, a JSON array, then a newline and the arguments' JSON.
  const std::string head = "[\"https://a.test\",\"echo\",\"json\"]\n";
  const std::string deep = common::json_too_deep_text();
  const std::string malformed(detail::MALFORMED_TEXT);
  const std::size_t limit = common::JSON_DEPTH_LIMIT;
  struct Case {
    std::string label, message, error;  // no error: the arguments are read
  } cases[] = {
      {"arrays at the limit", head + nested(limit, "[", "]"), ""},
      {"objects at the limit", head + nested(limit, "{\"a\":", "}"), ""},
      {"arrays one deeper", head + nested(limit + 1, "[", "]"), deep},
      {"objects one deeper", head + nested(limit + 1, "{\"a\":", "}"), deep},
      {"a million arrays", head + nested(1000000, "[", "]"), deep},
      {"a million arrays left open", head + std::string(1000000, '['), deep},
      {"not JSON", head + "{\"a\":", malformed},
      {"a header a million deep", nested(1000000, "[", "]") + "\n{}", malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An error from reading the envelope is carried into a payload result, so both stages can be
    // compared against one expected text.
    auto envelope = detail::read_envelope(c.message);
    auto payload = envelope.ok() ? detail::read_payload(envelope.value())
                                 : common::Result<Payload>(common::Err{envelope.error()});
    if (c.error.empty()) {
      ASSERT_TRUE(payload.ok()) << payload.error();
      // What is read must equal the arguments parsed again from the text after the header.
      EXPECT_EQ(std::get<json>(payload.value()), json::parse(c.message.substr(head.size())));
    } else {
      ASSERT_FALSE(payload.ok());
      EXPECT_EQ(payload.error(), c.error);
    }
  }
}

TEST(Answers, AreJsonDataAndGivenOnce) {
  std::vector<std::string> sent;
  // The responder turns each answer into JSON text and hands it to the callback, here collected in
  // sent.
  auto responder = detail::make_responder("x", [&](std::string a) { sent.push_back(a); });
  const std::string hostile = "\"); alert(1); (\"</script><script>x()</script>\u2028'";
  // Only the first resolution is sent; the later error is dropped, so sent holds one answer. The
  // quotes, script tags and line separator come back unchanged once parsed, which shows the answer
  // is carried as JSON data.
  resolve_command(responder, json(hostile));
  resolve_command(responder, common::Err{string_error_value("late")});
  ASSERT_EQ(sent.size(), 1u);
  auto a = json::parse(sent[0]);
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"], hostile);

  // Invalid UTF-8 from a command is replaced, never thrown.
  sent.clear();
  auto r2 = detail::make_responder("y", [&](std::string a) { sent.push_back(a); });
  // The byte 0xff is not valid UTF-8; it arrives as U+FFFD, bytes EF BF BD.
  resolve_command(r2, common::Err{string_error_value(std::string("bad \xff byte"))});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0])["error"], "bad \xEF\xBF\xBD byte");
}

TEST(Answers, ADroppedCallIsRejectedNotLeftPending) {
  std::vector<std::string> sent;
  {
    auto responder = detail::make_responder("forgotten", [&](std::string a) { sent.push_back(a); });
    CommandRequest req;
    // The responder is moved into a request that is then destroyed without an answer; that
    // destruction sends one rejection naming the command.
    req.responder = std::move(responder);
  }
  ASSERT_EQ(sent.size(), 1u);
  auto a = json::parse(sent[0]);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["error"], "Command forgotten returned no answer");
}

// An answer is judged by its text as written: plain bytes, escapes and replaced bytes that grow as
// they are written, an error, the texts inside an array. Past the limit it is refused with a text
// naming its command (without the name when the name alone is too long for it); at the limit it
// goes through as it is.
TEST(Answers, ArePastTheLimitByTheirWrittenText) {
  // The limit is passed in as 1000 bytes, while the refusal text says 64 MiB whatever limit is
  // used.
  const std::size_t limit = 1000;
  // {"ok":true,"value":"..."}: 22 bytes around a text.
  const std::size_t room = limit - 22;
  const std::string value_head = R"({"ok":true,"value":")";
  const std::string refused =
      R"({"ok":false,"error":"Command big answer refused: it is larger than 64 MiB"})";
  auto text = [](std::size_t n, std::string_view piece) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  struct Case {
    std::string label, command;
    InvokeResult result;
    std::string answer;
  } cases[] = {
      {"a text at the limit", "big", json(text(room, "x")), value_head + text(room, "x") + "\"}"},
      {"one byte more", "big", json(text(room + 1, "x")), refused},
      {"control characters at the limit", "big", json(text(room / 6, "\x01")),
       value_head + text(room / 6, "\\u0001") + "\"}"},
      {"one control character more", "big", json(text(room / 6 + 1, "\x01")), refused},
      {"invalid bytes, three once replaced", "big", json(text(room / 3 + 1, "\xff")), refused},
      {"an error past the limit", "big", common::Err{string_error_value(text(limit, "e"))},
       refused},
      {"texts in an array", "big", json::array({text(limit / 2, "a"), text(limit / 2, "b")}),
       refused},
      {"a name too long for the refusal", text(limit, "n"), json(text(limit, "x")),
       R"({"ok":false,"error":"answer refused: it is larger than 64 MiB"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(detail::answer_for(c.command, c.result, limit), c.answer);
  }
}

namespace {
// What one dispatched call gave: its answer text, and which handler last saw it (empty when none
// did).
struct Dispatched {
  std::string answer;
  std::string handled_by;
};

// The call goes through the shell's own routing and delivery. The answer is read once deliver_call
// returns, so every case here expects its call to be answered within that call.
Dispatched dispatch_one(ShellState& shell, const std::string& name) {
  Dispatched d;
  CommandRequest req;
  req.name = name;
  req.payload = json::object();
  req.responder = detail::make_responder(name, [&](std::string a) { d.answer = a; });
  PageCall call{name, "main", "main", "null"};
  detail::deliver_call(shell, detail::route_page_call(shell, call), std::move(req), call);
  return d;
}
}  // namespace

// A program handler returning false gives "not found", and one that throws gives "failed:" with
// the exception text. A refusal from the program check is returned as its own text, and the
// handler is not called. Plugin calls are checked only by page_call_check. An allowed plugin with
// no registered plugin of that name, and the fetch command with nothing to fetch, are answered by
// the shell without any handler.
TEST(Dispatch, CallsReachTheirHandlerOrAreAnsweredByTheShell) {
  auto shell = std::make_shared<ShellState>();
  std::string last;
  shell->command_handler = [&](CommandRequest req) {
    last = "program:" + req.name;
    if (req.name == "boom") throw std::runtime_error("bad state");
    if (req.name != "known") return false;
    resolve_command(req, json("program answer"));
    return true;
  };
  shell->context.page_call_check = [](const PageCall& c) -> std::optional<std::string> {
    if (c.command.starts_with("plugin:updater|")) return std::nullopt;
    if (c.command.starts_with("plugin:other|")) return std::nullopt;
    return detail::not_allowed_text(c.command);
  };
  // The program's own check: plugin calls never ask it.
  shell->command_check = [](const PageCall& c) -> std::optional<std::string> {
    if (c.command.starts_with("plugin:")) ADD_FAILURE() << c.command;
    if (c.command == "forbidden") return "not from here";
    return std::nullopt;
  };
  Plugin updater;
  updater.name = "updater";
  updater.commands = [&](CommandRequest req) {
    last = "updater:" + req.name;
    if (req.name != "check") return false;
    resolve_command(req, json("plugin answer"));
    return true;
  };
  // Plugin calls are matched by name against the text between "plugin:" and the first bar, here
  // "updater".
  shell->plugins.push_back(updater);

  auto ok = [](const char* v) { return json{{"ok", true}, {"value", v}}; };
  auto fail = [](std::string e) { return json{{"ok", false}, {"error", e}}; };
  struct Case {
    std::string name;
    json answer;
    std::string handled_by;
  } cases[] = {
      {"known", ok("program answer"), "program:known"},
      {"unknown", fail("Command unknown not found"), "program:unknown"},
      {"boom", fail("Command boom failed: bad state"), "program:boom"},
      {"forbidden", fail("not from here"), ""},
      {"plugin:updater|check", ok("plugin answer"), "updater:check"},
      {"plugin:updater|install", fail("Command plugin:updater|install not found"),
       "updater:install"},
      {"plugin:other|x", fail("Command plugin:other|x not found"), ""},
      {"plugin:event|listen", fail("Command plugin:event|listen not allowed by ACL"), ""},
      {std::string(CHANNEL_FETCH_COMMAND), fail("channel data not found"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    last.clear();
    auto d = dispatch_one(*shell, c.name);
    EXPECT_EQ(json::parse(d.answer), c.answer);
    EXPECT_EQ(last, c.handled_by);
  }
}

// An emit with no listener does nothing. Each listener of the emitted name gets the payload in the
// order the listeners were added, and listeners of other names are not called. unlisten_event with
// the value from listen_event removes only that listener, so the last emit reaches b alone, and a
// null payload prints as "null".
TEST(Events, ReachEveryListenerOfTheirName) {
  AppHandle app{std::make_shared<ShellState>()};
  std::vector<std::string> got;
  emit_event(app, "update-available", json(1));  // no listener: nothing happens
  auto a =
      listen_event(app, "update-available", [&](const json& p) { got.push_back("a" + p.dump()); });
  listen_event(app, "update-available", [&](const json& p) { got.push_back("b" + p.dump()); });
  listen_event(app, "update-progress", [&](const json& p) { got.push_back("c" + p.dump()); });
  emit_event(app, "update-available", json{{"v", "1.2"}});
  unlisten_event(app, a);
  emit_event(app, "update-available", json(nullptr));
  EXPECT_EQ(got, (std::vector<std::string>{R"(a{"v":"1.2"})", R"(b{"v":"1.2"})", "bnull"}));
}
