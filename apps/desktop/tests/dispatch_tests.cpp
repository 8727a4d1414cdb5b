// The dispatcher's matching and the argument handling of the program's own commands.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "command_testing.hpp"
#include "dispatcher.hpp"
#include "program.hpp"
#include "sync_body.hpp"
#include "trusted_origins.hpp"
#include "updates/commands.hpp"
#include "url/url.hpp"

namespace {

using namespace desktop;
using shell::testing::error_of;
using shell::testing::request;

// Each table name must find its own row. Then near misses must all find nothing: prefixes,
// trailing spaces, case changes, one extra letter and unrelated names. Matching is therefore exact
// and case-sensitive.
TEST(MatchCommand, FindsExactNamesOnly) {
  for (const CommandRow& row : command_table()) {
    const CommandRow* hit = match_command(row.name);
    ASSERT_NE(hit, nullptr) << row.name;
    EXPECT_EQ(hit->name, row.name);
  }
  for (std::string_view name :
       {"", "get", "get_versio", "get_version ", "Get_version", "get_Version", "page_loadee",
        "List_vault", "list_vault ", "list_vaul", "navigate_to_instancE", "restart_after_updat",
        "a_name_of_twenty_eight_bytes", "xxxxxxxxxxxx"})
    EXPECT_EQ(match_command(name), nullptr) << name;
}

TEST(MatchCommand, EveryRowHasExactlyOneBody) {
  // The != between the two null tests holds only when exactly one of sync and task is set.
  for (const CommandRow& row : command_table())
    EXPECT_NE(row.sync == nullptr, row.task == nullptr) << row.name;
}

TEST(NavigateToInstance, ArgumentErrorsUseTheShellsTexts) {
  const std::string head = "invalid args `url` for command `navigate_to_instance`: ";
  struct Case {
    shell::Payload payload;
    std::string error;
  };
  // Each argument error starts with head, which names the key and the command. An object without
  // url, an array and an object with other keys all get the same missing-key tail.
  std::vector<Case> cases = {
      {nlohmann::json::object(), head + "command navigate_to_instance missing required key url"},
      {nlohmann::json::array(), head + "command navigate_to_instance missing required key url"},
      {nlohmann::json{{"app", "x"}},
       head + "command navigate_to_instance missing required key url"},
      {nlohmann::json{{"url", 5}}, head + "invalid type: integer `5`, expected a string"},
      {nlohmann::json{{"url", nullptr}}, head + "invalid type: null, expected a string"},
      {shell::RawBody{'a'},
       head + "command navigate_to_instance expected a value for key url but the IPC call used a "
              "bytes payload"},
      // No application behind the request: there is no main window to navigate.
      {nlohmann::json{{"url", "https://example.test/"}}, "no main window"},
  };
  // With valid arguments the command still fails, because the request has no application behind
  // it.
  for (auto& c : cases) {
    auto req = request("navigate_to_instance", c.payload);
    EXPECT_EQ(error_of(match_command("navigate_to_instance")->sync(req)), c.error);
  }
}

TEST(SimpleCommands, AnswerTheirValues) {
  // The same request, which carries an unrelated key, serves both commands, so neither of them
  // looks at that key.
  auto req = request("get_version", nlohmann::json{{"ignored", 1}});
  auto v = match_command("get_version")->sync(req);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), "0.1.39");
  auto p = match_command("page_loaded")->sync(req);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value().is_null());
}

TEST(WindowRefusal, NamesTheCommandAndTheWindow) {
  EXPECT_EQ(window_refusal_text("get_version", "splash"),
            "command get_version is not allowed from window \"splash\"");
}

// Every command for every kind of caller: the main window's pages of a trusted origin get all,
// other pages of the main window only get_version and page_loaded, other windows nothing.
TEST(WhoMayCall, TheWindowThenTheOriginOfThePage) {
  const std::string service(build::SERVICE_ORIGIN);
  struct Caller {
    std::string label, origin;
    enum { All, TwoOnly, None } gets;
  };
  std::vector<Caller> callers = {
      {"main", service, Caller::All},
      {"main", "https://www.youtube.com", Caller::TwoOnly},
      {"main", "null", Caller::TwoOnly},
      {"main", "file://", Caller::TwoOnly},
      {"main", "http://" + service.substr(8), Caller::TwoOnly},
      {"main", service + ":8443", Caller::TwoOnly},
      {"main", "https://eu." + service.substr(8), Caller::TwoOnly},  // not sent there yet
      {"main", "", Caller::TwoOnly},
      {"splash", service, Caller::None},
      {"provider-browser", service, Caller::None},
  };
  std::vector<std::string> names;
  for (const CommandRow& row : command_table()) names.emplace_back(row.name);
  // A name with no row is checked too: the refusal depends only on the caller, so a trusted
  // main-window page gets nullopt even for this name.
  names.push_back("no_such_command");
  for (const auto& c : callers) {
    for (const auto& name : names) {
      SCOPED_TRACE(c.label + " " + c.origin + " " + name);
      // nullopt means allowed. Other windows are refused with a text that names the window.
      // Untrusted main-window pages are refused with a text that names the origin, as in "command
      // list_vault is not allowed from null".
      bool open = name == "get_version" || name == "page_loaded";
      std::optional<std::string> expected;
      if (c.gets == Caller::None)
        expected = window_refusal_text(name, c.label);
      else if (c.gets == Caller::TwoOnly && !open)
        expected = "command " + name + " is not allowed from " + c.origin;
      // The window label fills both label fields of the call.
      EXPECT_EQ(command_refusal({name, c.label, c.label, c.origin}), expected);
    }
  }
}

// Only secure contexts are instances: https anywhere, plain http on this machine alone.
TEST(WhoMayCall, SecureInstancesAreHttpsOrLoopbackHttp) {
  struct Case {
    std::string address;
    bool secure;
  };
  std::vector<Case> cases = {
      {"https://eu.instance.test/app", true},
      {"https://127.0.0.1.example:8443/", true},
      {"http://localhost:8080/app", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1/", true},
      {"http://127.1.2.3:3000/", true},
      {"http://127.1/", true},       // the parser's 127.0.0.1
      {"http://0x7f000001/", true},  // the same address in hexadecimal
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://instance.example/app", false},
      {"http://localhost.example/", false},
      {"http://127.0.0.1.example/", false},
      {"http://sub.localhost/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"ws://localhost/", false},
      {"wss://eu.instance.test/", false},
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,x", false},
      {"blob:https://blob.instance.test/1", false},
  };
  for (const auto& c : cases) {
    auto target = url::parse_url(c.address);
    ASSERT_TRUE(target.ok()) << c.address;
    EXPECT_EQ(is_secure_instance(target.value()), c.secure) << c.address;
  }
}

// navigate_to_instance trusts the origin of a secure instance it was sent to, nothing else.
TEST(WhoMayCall, SecureInstancesBecomeTrusted) {
  struct Case {
    std::string address, origin;
    bool trusted;
  };
  std::vector<Case> cases = {
      {"https://eu.instance.test/app/home?x=1", "https://eu.instance.test", true},
      {"http://localhost:8080/", "http://localhost:8080", true},
      {"http://127.1.2.3/dev", "http://127.1.2.3", true},
      {"http://lan.instance.test:8080/", "http://lan.instance.test:8080", false},
      {"https://other.instance.test/", "https://other.instance.test:443", false},
      {"data:text/html,x", "null", false},
      {"file:///etc/passwd", "file://", false},
      {"blob:https://blob.instance.test/1", "https://blob.instance.test", false},
      {"javascript:alert(1)", "null", false},
  };
  for (const auto& c : cases) {
    auto target = url::parse_url(c.address);
    ASSERT_TRUE(target.ok()) << c.address;
    // Every address is offered, secure or not; only the secure ones may change what
    // is_trusted_origin answers.
    trust_instance(target.value());
  }
  // Trust is given to the exact origin. The same host written with an explicit :443 is not
  // trusted, a lan http host is not trusted, and a blob address does not lend trust to its inner
  // origin.
  for (const auto& c : cases) EXPECT_EQ(is_trusted_origin(c.origin), c.trusted) << c.origin;
}

}  // namespace

namespace {

// What the shell is given: the context's values, and the access check behind its lock.
TEST(ShellContext, CarriesTheSettingsAndTheAccessCheck) {
  // The context is built from an empty asset table, so only the generated settings are checked.
  shell::ShellContext s =
      desktop::to_shell_context(context::build_generated_context(context::AssetTable{}));
  EXPECT_EQ(s.product_name, "QIM");
  EXPECT_EQ(s.version, "0.1.39");
  EXPECT_EQ(s.identifier, "com.qim.desktop");
  EXPECT_EQ(s.default_window_icon.width, 32);
  EXPECT_EQ(s.default_window_icon.height, 32);
  // A 32 by 32 icon at four bytes a pixel gives 32*32*4 = 4096 bytes of RGBA.
  EXPECT_EQ(s.default_window_icon.rgba.size(), 4096u);
  ASSERT_TRUE(s.plugin_settings.contains("updater"));
  EXPECT_EQ(s.plugin_settings.size(), 1u);
  ASSERT_TRUE(s.page_call_check);
  shell::PageCall listen{"plugin:event|listen", "main", "main", "https://qim.test"};
  // The event-listen plugin call from the main window is refused with the ACL text, while the
  // channel fetch command passes even from origin "null".
  EXPECT_EQ(s.page_call_check(listen), "Command plugin:event|listen not allowed by ACL");
  shell::PageCall fetch{std::string(shell::CHANNEL_FETCH_COMMAND), "main", "main", "null"};
  EXPECT_EQ(s.page_call_check(fetch), std::nullopt);

  shell::Plugin updater = updates::new_updater_plugin();
  EXPECT_EQ(updater.name, "updater");
  // The updater's init accepts the settings entry stored under "updater" and refuses a null value.
  EXPECT_TRUE(updater.init(s.plugin_settings["updater"], {}).ok());
  EXPECT_FALSE(updater.init(nullptr, {}).ok());
}

}  // namespace

namespace {

// The path "fail" gives a write error text. Any other pair answers the two texts joined by "+", so
// "p" and "c" answer "p+c".
desktop::Answer join_body(std::string_view a, std::string_view b) {
  if (a == "fail") return common::err("Failed to write " + std::string(a) + ": denied");
  return nlohmann::ordered_json(std::string(a) + "+" + std::string(b));
}

TEST(TextArgsCommand, ReadsInOrderAndAnswersTheBody) {
  // sync_body reads the named text keys in the listed order and hands them to join_body as its two
  // arguments.
  auto body = desktop::sync_body<desktop::Texts<"path", "content">, join_body>;
  const std::string head = "invalid args `";
  struct Case {
    nlohmann::json args;
    std::optional<std::string> value, error;
  };
  // An extra "app" key is ignored. A missing path is reported before content. When both keys have
  // the wrong type, only path's error comes back. The body's own error passes through unchanged.
  std::vector<Case> cases = {
      {{{"path", "p"}, {"content", "c"}, {"app", 1}}, "p+c", std::nullopt},
      {nlohmann::json::object(), std::nullopt,
       "invalid args `path` for command `join`: command join missing required key path"},
      {{{"path", "p"}},
       std::nullopt,
       "invalid args `content` for command `join`: command join missing required key content"},
      {{{"path", 5}, {"content", 6}},
       std::nullopt,
       "invalid args `path` for command `join`: invalid type: integer `5`, expected a string"},
      {{{"path", "fail"}, {"content", ""}}, std::nullopt, "Failed to write fail: denied"},
  };
  for (const auto& c : cases) {
    auto req = request("join", c.args);
    auto r = body(req);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.args.dump();
      EXPECT_EQ(r.value(), *c.value);
    } else {
      EXPECT_EQ(error_of(r), *c.error) << c.args.dump();
    }
  }
}

}  // namespace
