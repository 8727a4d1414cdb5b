// The dispatcher's matching and the argument handling of the program's own commands.
#include <gtest/gtest.h>

#include "command_rows.hpp"
#include "commands.hpp"
#include "program.hpp"
#include "updates/commands.hpp"

namespace {

using namespace desktop;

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
  for (const CommandRow& row : command_table())
    EXPECT_NE(row.sync == nullptr, row.task == nullptr) << row.name;
}

shell::CommandRequest request(std::string name, shell::Payload payload) {
  shell::CommandRequest r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  r.webview_label = r.window_label = "main";
  return r;
}

std::string error_of(const shell::InvokeResult& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error().value.get<std::string>();
}

TEST(NavigateToInstance, ArgumentErrorsUseTheShellsTexts) {
  const std::string head = "invalid args `url` for command `navigate_to_instance`: ";
  struct Case {
    shell::Payload payload;
    std::string error;
  };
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
  for (auto& c : cases) {
    auto req = request("navigate_to_instance", c.payload);
    EXPECT_EQ(error_of(navigate_to_instance(req)), c.error);
  }
}

TEST(SimpleCommands, AnswerTheirValues) {
  auto req = request("get_version", nlohmann::json{{"ignored", 1}});
  auto v = get_version(req);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), "0.1.39");
  auto p = page_loaded(req);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value().is_null());
}

TEST(WindowRefusal, NamesTheCommandAndTheWindow) {
  EXPECT_EQ(window_refusal_text("get_version", "splash"),
            "command get_version is not allowed from window \"splash\"");
}

}  // namespace

namespace {

// What the shell is given: the context's values, and the access check behind its lock.
TEST(ShellContext, CarriesTheSettingsAndTheAccessCheck) {
  shell::ShellContext s =
      desktop::to_shell_context(context::build_generated_context(context::AssetTable{}));
  EXPECT_EQ(s.product_name, "QIM");
  EXPECT_EQ(s.version, "0.1.39");
  EXPECT_EQ(s.identifier, "com.qim.desktop");
  EXPECT_EQ(s.default_window_icon.width, 32);
  EXPECT_EQ(s.default_window_icon.height, 32);
  EXPECT_EQ(s.default_window_icon.rgba.size(), 4096u);
  ASSERT_TRUE(s.plugin_settings.contains("updater"));
  EXPECT_EQ(s.plugin_settings.size(), 1u);
  ASSERT_TRUE(s.page_call_check);
  shell::PageCall listen{"plugin:event|listen", "main", "main", "https://qim.test"};
  EXPECT_EQ(s.page_call_check(listen), "Command plugin:event|listen not allowed by ACL");
  shell::PageCall fetch{std::string(shell::CHANNEL_FETCH_COMMAND), "main", "main", "null"};
  EXPECT_EQ(s.page_call_check(fetch), std::nullopt);

  shell::Plugin updater = updates::new_updater_plugin();
  EXPECT_EQ(updater.name, "updater");
  EXPECT_TRUE(updater.init(s.plugin_settings["updater"], {}).ok());
  EXPECT_FALSE(updater.init(nullptr, {}).ok());
}

}  // namespace

namespace {

common::Result<nlohmann::json> join_body(const std::string& a, const std::string& b) {
  if (a == "fail") return common::err("Failed to write " + a + ": denied");
  return nlohmann::json(a + "+" + b);
}

TEST(TextArgsCommand, ReadsInOrderAndAnswersTheBody) {
  auto body = desktop::text_args_command<"join", join_body, "path", "content">;
  const std::string head = "invalid args `";
  struct Case {
    nlohmann::json args;
    std::optional<std::string> value, error;
  };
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
