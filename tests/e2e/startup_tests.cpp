// Start-up as a user meets it: the splash, the hidden main window, the watchdog's two outcomes,
// the offline page's retry and the entry redirect by the stored token.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "e2e.hpp"

namespace {

using namespace e2e;

// A page that reports its own arrival under `key`.
std::string arrival_page(const std::string& key) {
  return test_page("await report('" + key + "', location.pathname);");
}

// The paths the service was asked for, in order: what a failed wait saw.
std::string request_paths(Service& svc) {
  std::string out = "requests:";
  for (const auto& r : requests(svc)) out += " " + r.path;
  return out;
}

std::filesystem::path docs_dir() {
  return QIM_E2E_DOCS_DIR;
}

TEST(Startup, SplashFirstThenMainShownOnceThePageReports) {
  Service svc = start_service();
  // Hold the first document back until the start-up windows have been looked at.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  route(svc, "/app", [released](const Request&) {
    released.wait_for(5s);
    return Response{200, "<html><body>app</body></html>"};
  });
  page(svc, "/auth", arrival_page("auth"));
  auto dir = fresh_dir("client");
  Client c = start_client({.working_dir = dir});

  auto splash = wait_x_window(client_pid(c), "QIM", 400, 280, 20s);
  ASSERT_TRUE(splash) << client_stderr(c);
  // Hidden: not on screen (GTK creates its X window only when it is first shown).
  auto hidden = x_window(client_pid(c), "QIM", 1280, 800);
  EXPECT_FALSE(hidden && hidden->viewable);
  std::string props = xprop(splash->id);
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  // Motif hints: flags with the decorations bit, decorations 0.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << props;
  EXPECT_NE(props.find("program specified minimum size: 400 by 280"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 400 by 280"), std::string::npos) << props;
  EXPECT_EQ(client_stderr(c).find("Main page loaded"), std::string::npos);
  release->set_value();

  // /app answers, reports page_loaded and redirects to /auth (no token stored).
  EXPECT_TRUE(wait_report(svc, "auth", 15s)) << client_stderr(c) << [&] {
    std::string paths;
    for (const auto& r : requests(svc)) paths += r.method + " " + r.path + "\n";
    return paths;
  }();
  EXPECT_TRUE(wait_stderr(c, "Main page loaded successfully\n", 5s)) << client_stderr(c);
  EXPECT_TRUE(wait_main_window_shown(client_pid(c), 5s))
      << "the splash should close and the main window show";
  EXPECT_EQ(client_stderr(c).find("Page load timeout"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "qim-webview"));
}

TEST(Startup, UnreachableServiceGivesTheOfflinePageWhichRetriesAfterItsCountdown) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<Millis>(d).count(); };
  // Nothing listens yet: the first load fails, and so does the start-up update check.
  auto dir = fresh_dir("client");
  const auto t0 = Clock::now();
  Client c = start_client({.working_dir = dir});
  // What is timed below does not hang on the start-up, which under the sanitizers on a busy
  // machine takes 20 s at times.
  ASSERT_TRUE(wait_x_window(client_pid(c), "QIM", 400, 280, 45s)) << client_stderr(c);
  const auto splash_seen = Clock::now();
  // Until the timeout line the splash stays up and the main window, which gets the offline page,
  // stays hidden. `changed`: the first read of the windows that found otherwise, and when it ended.
  const std::string timeout_line = "Page load timeout \u2014 showing offline fallback\n";
  std::optional<std::pair<Clock::time_point, std::string>> changed;
  bool shot = false;
  wait_until(
      [&] {
        bool main_shown = false, splash_up = false;
        for (const auto& w : x_windows(client_pid(c), "QIM")) {
          main_shown |= w.width == 1280 && w.height == 800 && w.viewable;
          splash_up |= w.width == 400 && w.height == 280;
        }
        if (!changed && (main_shown || !splash_up))
          changed.emplace(Clock::now(), main_shown ? "the main window shown" : "the splash closed");
        if (!shot && Clock::now() - splash_seen >= 3s) {
          shot = true;
          screenshot(docs_dir() / "splash.png");
        }
        return stderr_arrival(c, timeout_line).has_value();
      },
      40s);
  auto timeout_at = stderr_arrival(c, timeout_line);
  auto check_at = stderr_arrival(c, "Update check failed: ");
  ASSERT_TRUE(timeout_at && check_at) << client_stderr(c);
  if (changed) {
    EXPECT_GT(ms(changed->first - *timeout_at), 0) << changed->second << " before the timeout line";
  }
  // The watchdog gives up 8 s after its start, which comes after the client's start. The start-up
  // check begins with it and fails about 300 ms later (the refused connection fails at once), so
  // the timeout line follows the check's line by about 7.7 s whatever the start-up took: 5 to
  // 11 s leaves room for a loaded machine under the sanitizers, and a timeout of 3 s or of 20 s
  // lands outside.
  const auto after_start = *timeout_at - t0, after_check = *timeout_at - *check_at;
  EXPECT_GE(after_start, 8s) << ms(after_start) << " ms after the client's start";
  EXPECT_GE(after_check, 5s) << ms(after_check) << " ms after the check's line";
  EXPECT_LE(after_check, 11s) << ms(after_check) << " ms after the check's line";
  // The service comes up now, while the offline page counts down (it is an embedded page, so the
  // service changes nothing on screen); its retry of APP_URL comes after the countdown. Starting
  // it here, not after the checks below, keeps a slow machine from missing the retry.
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", arrival_page("auth"));
  EXPECT_TRUE(wait_main_window_shown(client_pid(c), 5s));
  std::this_thread::sleep_for(1500ms);
  screenshot(docs_dir() / "offline.png");

  // The offline page's countdown retries APP_URL on its own.
  ASSERT_TRUE(wait_report(svc, "auth", 20s)) << client_stderr(c) << request_paths(svc);
  // The offline page was loaded at the timeout; its retry comes after the 10 s countdown.
  EXPECT_GT(Clock::now() - *timeout_at, 9s);
  EXPECT_EQ(count_requests(svc, "/app"), 1u);
  EXPECT_EQ(client_stderr(c).find("Main page loaded successfully"), std::string::npos);
}

// The entry paths go to /app/home with a stored token of more than 10 characters, else to /auth;
// every other path stays. Each case: /step?i=N stores the token, opens the path, and the page it
// ends on reports under case-N.
TEST(Startup, EntryPathsRedirectByTheStoredToken) {
  struct Case {
    std::string path;
    nlohmann::json token;  // null: none stored
    std::string lands;
  };
  const std::string t10 = "0123456789", t11 = "0123456789A";
  std::vector<Case> cases = {
      {"/", nullptr, "/auth"},         {"/", "", "/auth"},          {"/", t10, "/auth"},
      {"/", t11, "/app/home"},         {"/app", t10, "/auth"},      {"/app", t11, "/app/home"},
      {"/app/", nullptr, "/auth"},     {"/app/", t11, "/app/home"}, {"/app/home", t11, "/app/home"},
      {"/app/home", t10, "/app/home"}, {"/auth", t11, "/auth"},     {"/stay", t11, "/stay"},
      {"/app/x", t11, "/app/x"},
  };
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : cases) list.push_back({{"path", c.path}, {"token", c.token}});

  Service svc = start_service();
  const std::string arrive = R"JS(
    // An entry path is being redirected by the init script: leave it be.
    if (['/', '/app', '/app/'].includes(location.pathname)) return;
    var i = sessionStorage.getItem('case');
    if (i === null) { location.href = '/step?i=0'; return; }
    await report('case-' + i, location.pathname);
    location.href = '/step?i=' + (Number(i) + 1);
  )JS";
  for (std::string p : {"/", "/app", "/app/", "/app/home", "/auth", "/stay", "/app/x"})
    page(svc, p, test_page(arrive));
  page(svc, "/step", test_page("var cases = " + list.dump() + R"JS(;
    var i = Number(new URLSearchParams(location.search).get('i'));
    if (i >= cases.length) { await report('done', true); return; }
    sessionStorage.setItem('case', String(i));
    if (cases[i].token === null) localStorage.removeItem('qim_token');
    else localStorage.setItem('qim_token', cases[i].token);
    location.href = cases[i].path;
  )JS"));
  Client c = start_client({.working_dir = fresh_dir("client")});
  ASSERT_TRUE(wait_report(svc, "done", 60s)) << client_stderr(c);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto got = wait_report(svc, "case-" + std::to_string(i), 1s);
    EXPECT_EQ(got.value_or(nullptr), cases[i].lands)
        << "path " << cases[i].path << " token " << cases[i].token.dump();
  }
}

// The three steps as the splash window shows them ("active", "done", "pending"), read from its
// pixels: an active step's label is near white, a done one's cyan, a pending one's grey. Empty
// while the splash page has not painted (its background is #07080c).
std::vector<std::string> splash_steps(const std::string& window) {
  std::string ppm = run_capture("import -window " + window + " -depth 8 ppm:-");
  std::istringstream head(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  head >> magic >> w >> h >> max;
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return {};
  const auto* px = reinterpret_cast<const unsigned char*>(ppm.data()) + head.tellg() + 1;
  if (ppm.size() < static_cast<size_t>(head.tellg()) + 1 + size_t(w) * h * 3) return {};
  auto at = [&](int x, int y) { return px + (size_t(y) * w + x) * 3; };
  auto ink = [&](const unsigned char* p) {
    return std::abs(p[0] - 7) + std::abs(p[1] - 8) + std::abs(p[2] - 12) > 60;
  };
  if (ink(at(2, 2))) return {};
  // Rows of text, top to bottom; the version's row at the bottom edge is left out.
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < h - 30; ++y) {
    bool any = false;
    for (int x = 0; x < w && !any; ++x) any = ink(at(x, y));
    if (!any) continue;
    if (!bands.empty() && bands.back().second >= y - 2)
      bands.back().second = y;
    else
      bands.emplace_back(y, y);
  }
  if (bands.size() < 3) return {};
  std::vector<std::string> steps;
  for (auto b = bands.end() - 3; b != bands.end(); ++b) {
    int red = 0, green = 0;
    for (int y = b->first; y <= b->second; ++y)
      for (int x = 0; x < w; ++x)
        red = std::max<int>(red, at(x, y)[0]), green = std::max<int>(green, at(x, y)[1]);
    steps.push_back(red > 170 ? "active" : green > 150 ? "done" : "pending");
  }
  return steps;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out = v.empty() ? "(not painted)" : "";
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A loaded machine holds the splash's web process back at start: the step scripts sent before
// its page had loaded still show once it has.
TEST(Startup, StepsSentBeforeTheSplashPageLoadedShowOnceItHas) {
  Service svc = start_service();
  route(svc, "/api/desktop/update/windows/0.1.39", [](const Request&) {
    return Response{204, "", "text/plain"};
  });
  // The main page waits, so the watchdog keeps the splash up.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  route(svc, "/app", [released](const Request&) {
    released.wait_for(20s);
    return Response{200, "<html><body>app</body></html>"};
  });
  page(svc, "/auth", arrival_page("auth"));
  ClientOptions options;
  options.working_dir = fresh_dir("client");
  Client c = start_client(options);
  const int pid = client_pid(c);

  // The splash's web process is the client's first: stop it as it starts.
  int splash_web = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        for (int tries = 0; tries < 40 && splash_web < 0; ++tries) {
          if (auto found = web_processes(pid); !found.empty()) splash_web = found.front();
          if (splash_web < 0) std::this_thread::sleep_for(1ms);
        }
        return splash_web > 0 && ::kill(splash_web, SIGSTOP) == 0;
      },
      10s))
      << client_stderr(c);
  const auto stopped = std::chrono::steady_clock::now();
  auto splash = wait_x_window(pid, "QIM", 400, 280, 10s);
  bool checked = wait_stderr(c, "App is up to date\n", 10s);
  std::this_thread::sleep_for(1500ms - (std::chrono::steady_clock::now() - stopped));
  std::vector<std::string> held = splash ? splash_steps(splash->id) : std::vector<std::string>{};
  ::kill(splash_web, SIGCONT);
  ASSERT_TRUE(splash) << client_stderr(c);
  ASSERT_TRUE(checked) << client_stderr(c);
  EXPECT_EQ(web_processes(pid).size(), 2u) << "the splash's and the main window's";
  EXPECT_TRUE(held.empty()) << "stopped too late: the splash showed " << joined(held);

  // Step 0 is done, the update check too; loading the main page is under way.
  const std::vector<std::string> expected{"done", "done", "active"};
  std::vector<std::string> seen;
  wait_until(
      [&] {
        seen = splash_steps(splash->id);
        return seen == expected;
      },
      5s);
  EXPECT_EQ(joined(seen), joined(expected));
  release->set_value();
}

}  // namespace
