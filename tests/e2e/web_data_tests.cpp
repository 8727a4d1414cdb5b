// What the main window's web view keeps in its data folder from one start to the next, and what
// the picker never keeps.
#include <gtest/gtest.h>

#include "e2e.hpp"

namespace {

using namespace e2e;
using nlohmann::json;

std::string cookie_header(Service& s, const std::string& path) {
  std::string found = "(no request)";
  for (const auto& r : requests(s)) {
    if (r.path != path) continue;
    auto it = r.headers.find("cookie");
    found = it == r.headers.end() ? "" : it->second;
  }
  return found;
}

// One start of the client in `work`: the service sets a lasting cookie with the application's
// first page, the page opens the picker, whose site sets a cookie of its own. Returns what the
// main page and the picker's page saw of cookies, and the Cookie headers the two servers got.
json one_start(const std::filesystem::path& work) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  route(svc, "/app", [](const Request&) {
    return Response{200,
                    "<html><body>app</body></html>",
                    "text/html; charset=utf-8",
                    {{"Set-Cookie", "persist=yes; Max-Age=86400; Path=/; Secure"}}};
  });
  page(svc, "/auth", test_page(R"JS(
    await report('main', document.cookie);
    call('open_provider_browser', {provider: 'youtube'});
  )JS"));
  page(site, "/", test_page(R"JS(
    var before = document.cookie;
    document.cookie = 'picked=1; max-age=86400; path=/; secure';
    await report('picker', {before: before, after: document.cookie});
  )JS"));
  Client c = start_client({.working_dir = work});
  auto main_seen = wait_report(svc, "main", 30s);
  auto picker_seen = wait_report(site, "picker", 30s);
  if (!main_seen || !picker_seen) ADD_FAILURE() << client_stderr(c);
  kill_client(c);
  wait_exit(c, 10s);
  return {{"main", main_seen.value_or(nullptr)},
          {"picker", picker_seen.value_or(nullptr)},
          {"app_cookie", cookie_header(svc, "/app")},
          {"picker_cookie", cookie_header(site, "/")}};
}

TEST(WebData, CookiesOutliveARestartButThePickerKeepsNone) {
  auto work = fresh_dir("client");
  json first = one_start(work);
  EXPECT_EQ(first["app_cookie"], "");
  EXPECT_EQ(first["main"], "persist=yes");
  EXPECT_EQ(first["picker"], (json{{"before", ""}, {"after", "picked=1"}}));

  // The next start from the same working folder: the service gets its cookie back, the picker
  // starts empty again.
  json second = one_start(work);
  EXPECT_EQ(second["app_cookie"], "persist=yes");
  EXPECT_EQ(second["main"], "persist=yes");
  EXPECT_EQ(second["picker_cookie"], "");
  EXPECT_EQ(second["picker"], (json{{"before", ""}, {"after", "picked=1"}}));
}

}  // namespace
