// The embedded pages probed inside the real engine, and the dispatcher's window check, through
// the test driver (the shell with the program's dispatcher and pages).
#include <gtest/gtest.h>

#include "e2e.hpp"

namespace {

using namespace e2e;

// Runs the driver binary in a fresh directory with the given mode arguments.
Client start_driver(std::vector<std::string> args) {
  return start_client(
      {.binary = driver_binary(), .working_dir = fresh_dir("driver"), .args = std::move(args)});
}

TEST(Pages, SplashShowsVersionStepsAndSpinner) {
  Service svc = start_service();
  Client c = start_driver({"splash"});
  auto got = wait_report(svc, "splash", 20s);
  ASSERT_TRUE(got) << client_stderr(c);
  const auto& r = *got;
  EXPECT_EQ(r["initial"]["version"], "v0.1.39");
  EXPECT_EQ(r["initial"]["logo"], "QIM");
  using J = nlohmann::json;
  EXPECT_EQ(r["initial"]["steps"], J::parse(R"([["step active", "●", "●Проверяем обновления..."],
                         ["step", "○", "○Подключаемся..."], ["step", "○", "○Загружаем..."]])"));
  EXPECT_EQ(r["stepped"]["steps"], J::parse(R"([["step done", "✓", "✓Проверяем обновления..."],
                         ["step active", "●", "●Подключаемся..."],
                         ["step waiting", "○", "○Загружаем..."]])"));
  EXPECT_EQ(r["twice"], r["stepped"]);
  EXPECT_EQ(r["done"]["steps"][2][0], "step done");
  // The spinner walks its ten frames in order, one every 80 ms.
  const std::vector<std::string> order = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  auto frames = r["frames"].get<std::vector<std::string>>();
  // The frames are expected to cover roughly 80 ms ticks. The bounds of 9 to 16 frames allow for
  // timing jitter.
  EXPECT_GE(frames.size(), 9u);
  EXPECT_LE(frames.size(), 16u);
  // Each frame must follow its predecessor in order, wrapping around: "⠏" (index 9) then "⠋"
  // (index 0) passes because (9 + 1) % 10 == 0.
  for (size_t i = 1; i < frames.size(); ++i) {
    auto a = std::find(order.begin(), order.end(), frames[i - 1]) - order.begin();
    auto b = std::find(order.begin(), order.end(), frames[i]) - order.begin();
    EXPECT_EQ((a + 1) % 10, b) << frames[i - 1] << " then " << frames[i];
  }
}

TEST(Pages, OfflinePageCountsDownAndItsButtonRetriesAtOnce) {
  Service svc = start_service();
  // The offline page's retry loads /app; routing it lets the final check count that request.
  page(svc, "/app", "<html><body>app</body></html>");
  Client c = start_driver({"offline"});
  auto got = wait_report(svc, "offline", 20s);
  ASSERT_TRUE(got) << client_stderr(c);
  const auto& r = *got;
  EXPECT_EQ(r["initial"]["countdown"], "10");
  EXPECT_EQ(r["initial"]["msg"],
            "Не удалось подключиться к серверу.\nПроверьте интернет-соединение.");
  EXPECT_EQ(r["initial"]["info"], "Автоматическая попытка через 10 сек");
  EXPECT_EQ(r["initial"]["spinnerShown"], false);
  EXPECT_EQ(r["second"]["countdown"], "9");
  EXPECT_EQ(r["clicked"]["button"], "none");
  EXPECT_EQ(r["clicked"]["spinner"], "spinner active");
  EXPECT_EQ(r["clicked"]["spinnerShown"], true);
  EXPECT_EQ(r["clicked"]["info"], "");
  EXPECT_EQ(r["clicked"]["countdown"], nullptr);
  // The click loads the application address at once, long before the countdown would.
  EXPECT_TRUE(wait_until([&] { return count_requests(svc, "/app") == 1; }, 5s));
}

// The dispatcher answers only the main window; the ACL check and unmatched names are decided
// the same way everywhere else.
TEST(Pages, CommandsFromOtherWindowsAreRefused) {
  // One window label and the four answers the probe page should report for it.
  struct Case {
    std::string label;
    nlohmann::json answers;
  };
  const auto ok = answer_value;
  const auto fail = answer_error;
  // Builds the refusal text given to a non-main window for a command.
  auto refused = [&](const std::string& cmd, const std::string& label) {
    return fail("command " + cmd + " is not allowed from window \"" + label + "\"");
  };
  const std::string acl = "Command plugin:event|listen not allowed by ACL";
  std::vector<Case> cases;
  // Both non-main windows get the same refusal for known, unknown and ill-formed commands, and the
  // ACL error for the plugin call.
  for (std::string label : {"splash", "provider-browser"})
    cases.push_back({label,
                     {refused("get_version", label), refused("no_such_name", label),
                      refused("navigate_to_instance", label), fail(acl)}});
  // From the main window, each call reaches its own handling: a version, "not found", and an
  // argument error naming the missing url.
  cases.push_back({"main",
                   {ok("0.1.39"), fail("Command no_such_name not found"),
                    fail("invalid args `url` for command `navigate_to_instance`: command "
                         "navigate_to_instance missing required key url"),
                    fail(acl)}});
  // Each case gets its own service, so the "answers" wait cannot find the previous case's report.
  for (const auto& c : cases) {
    Service svc = start_service();
    page(svc, "/probe", test_page(R"JS(
      await report('answers', [await call('get_version', {}), await call('no_such_name', {}),
                               await call('navigate_to_instance', {}),
                               await call('plugin:event|listen', {event: 'x'})]);
    )JS"));
    Client d = start_driver({"window", c.label, service_origin() + "/probe"});
    // value_or(nullptr) turns a missing report into null, so the comparison still prints the label
    // and the driver's stderr.
    EXPECT_EQ(wait_report(svc, "answers", 20s).value_or(nullptr), c.answers) << c.label << "\n"
                                                                             << client_stderr(d);
  }
}

}  // namespace
