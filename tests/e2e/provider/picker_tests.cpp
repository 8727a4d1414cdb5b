// The picker from the main window's page of the shipped client: a link from each service, the
// close button, a call replacing the open picker, and what a picker sends and keeps.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <thread>

#include "sites.hpp"

namespace {

using namespace picker_e2e;

const std::string kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36 QIMPickerBrowser/1.0";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The window as it is on screen, cut from the root window.
void shoot(const PickerWindow& w, const std::string& path) {
  std::this_thread::sleep_for(1500ms);  // let the page paint
  std::string info = run_capture("xwininfo -id " + w.id);
  auto field = [&](const std::string& name) {
    auto at = info.find(name);
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + name.size()));
  };
  std::string crop = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+" +
                     std::to_string(field("Absolute upper-left X:")) + "+" +
                     std::to_string(field("Absolute upper-left Y:"));
  run_capture("import -window root -crop " + crop + " +repage '" + path + "'");
}

// The first page of a test may come late on a busy machine: after the watchdog's offline page and
// its retry.
constexpr auto kFirstPage = 45s;

Client start(const char* name) {
  return start_client({.working_dir = fresh_dir(name)});
}

TEST(Picker, PicksTheWholeLinkFromEachServiceAndRefusesTheNavigation) {
  struct Case {
    Site Sites::*site;
    nlohmann::json args;
    std::string window_title;
    std::string location;      // where the site's redirect sends the picker's page
    std::string link;          // the answer: the parser's form of that address
    std::string host, target;  // the link's request, refused before it is sent
  };
  const std::string yt = "www." QIM_YOUTUBE_HOST, vk = QIM_VK_HOST, rt = QIM_RUTUBE_HOST;
  std::vector<Case> cases = {
      {&Sites::youtube,
       {{"provider", "youtube"}, {"title", " \t "}},
       "YouTube",
       "HTTPS://" + upper(yt) + ":443/watch?v=dQw4w9WgXcQ&t=42s#at-42",
       "https://" + yt + "/watch?v=dQw4w9WgXcQ&t=42s#at-42",
       yt,
       "/watch?v=dQw4w9WgXcQ&t=42s"},
      {&Sites::vk,
       {{"provider", "vk"}},
       "VK Видео",
       "/video-123_456?list=ln-1",
       "https://" + vk + "/video-123_456?list=ln-1",
       vk,
       "/video-123_456?list=ln-1"},
      {&Sites::rutube,
       {{"provider", "rutube"}, {"title", "  My pick  "}},
       "  My pick  ",
       "/video/abc123/?t=5",
       "https://" + rt + "/video/abc123/?t=5",
       rt,
       "/video/abc123/?t=5"},
  };
  Sites sites = start_sites();
  nlohmann::json calls = nlohmann::json::array();
  for (const auto& c : cases) calls.push_back(c.args);
  // The first call waits until the main window is on screen, so that the picker opens above it.
  main_script(sites, "await new Promise(function(r) { setTimeout(r, 1500); });\nvar calls = " +
                         calls.dump() +
                         ";\nfor (var i = 0; i < calls.length; ++i)\n"
                         "  await report('answer-' + i, await call('open_provider_browser', "
                         "calls[i]));");
  Client client = start("client");

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Site& site = sites.*c.site;
    SCOPED_TRACE(site.key);
    auto home = wait_home(site, 1, i == 0 ? kFirstPage : 20s);
    ASSERT_TRUE(home) << client_stderr(client);
    EXPECT_EQ((*home)["ua"], kUserAgent);
    auto window = wait_picker(client_pid(client), c.window_title);
    ASSERT_TRUE(window) << client_stderr(client);
    std::string props = xprop(window->id);
    EXPECT_EQ(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_EQ(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
        << "the picker has a frame: " << props;
    if (site.key == "youtube") shoot(*window, QIM_E2E_SHOTS_DIR "/provider-picker.png");

    // The link comes as a redirect hop, which the engine lets the client refuse before its
    // request is sent: the site never sees it.
    open_gate(site, hop_to(c.location));
    auto answer = wait_report(sites.main, "answer-" + std::to_string(i), 15s);
    ASSERT_TRUE(answer) << client_stderr(client);
    EXPECT_EQ(*answer, answer_value(c.link));
    EXPECT_TRUE(wait_gone(window->id)) << "the picker should be gone";
    EXPECT_EQ(requests_for(site, c.host, c.target), 0u) << c.target;
  }
}

// Each hop of a top-level navigation is judged, the first video link among them taken, and inner
// frames are never judged.
TEST(Picker, JudgesEachHopOfTheMainFrameOnly) {
  const std::string yt = "www." QIM_YOUTUBE_HOST;
  struct Hop {
    std::string host, target;
  };
  struct Case {
    std::string go_to;                // where the picker's page navigates
    std::string link;                 // the answer
    std::vector<Hop> never, reached;  // requests that never / did reach the site
  } cases[] = {
      // A video link answered by a redirect is the link itself, and the redirect is not
      // followed. Its own request does reach the site: before a first hop is sent the engine
      // does not tell the main frame's navigations from inner frames'.
      {"https://" + yt + "/watch?v=BBBBBBBBBBB",
       "https://" + yt + "/watch?v=BBBBBBBBBBB",
       {{yt, "/consent?continue=BBBBBBBBBBB"}},
       {}},
      // A short link is the short link, not the watch page it redirects to.
      {"https://" QIM_YOUTUBE_SHORT_HOST "/AAAAAAAAAAA",
       "https://" QIM_YOUTUBE_SHORT_HOST "/AAAAAAAAAAA",
       {{yt, "/watch?v=AAAAAAAAAAA"}},
       {}},
      // Through two hops that are no video links, the video link is taken at its own hop.
      {hop_to(hop_to("https://m." QIM_YOUTUBE_HOST "/shorts/CCCCCCCCCCC")),
       "https://m." QIM_YOUTUBE_HOST "/shorts/CCCCCCCCCCC",
       {{"m." QIM_YOUTUBE_HOST, "/shorts/CCCCCCCCCCC"}},
       {}},
      // Inner frames load video addresses, directly and through a redirect, and pick nothing;
      // the page's own navigation afterwards is picked.
      {"/frames",
       "https://" + yt + "/watch?v=FFFFFFFFFFF",
       {},
       {{yt, "/embed/DDDDDDDDDDD"}, {yt, "/watch?v=EEEEEEEEEEE"}}},
  };
  Sites sites = start_sites();
  Service& yt_site = sites.youtube.service;
  route(yt_site, "/watch", [](const Request& r) {
    auto v = r.query.find("v");
    if (v != r.query.end() && v->second == "BBBBBBBBBBB")
      return Response{302, "", "text/plain", {{"Location", "/consent?continue=BBBBBBBBBBB"}}};
    return Response{200, "<p>a video</p>"};
  });
  page(yt_site, "/consent", "<p>consent</p>");
  route(yt_site, "/AAAAAAAAAAA", [yt](const Request&) {
    return Response{
        301, "", "text/plain", {{"Location", "https://" + yt + "/watch?v=AAAAAAAAAAA"}}};
  });
  page(yt_site, "/embed/DDDDDDDDDDD", "<p>a player</p>");
  page(yt_site, "/frames", test_page(R"JS(
    var sources = ['/embed/DDDDDDDDDDD', '/hop?to=' + encodeURIComponent('/watch?v=EEEEEEEEEEE')];
    await Promise.all(sources.map(function(src) {
      return new Promise(function(loaded) {
        var f = document.createElement('iframe');
        f.onload = loaded;
        f.src = src;
        document.body.appendChild(f);
      });
    }));
    await report('frames-loaded', true);
    location.href = '/watch?v=FFFFFFFFFFF';
  )JS"));
  main_script(sites, "for (var i = 0; i < " + std::to_string(std::size(cases)) +
                         "; ++i)\n"
                         "  await report('answer-' + i, await call('open_provider_browser', "
                         "{provider: 'youtube'}));");
  Client client = start("client");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.go_to);
    ASSERT_TRUE(wait_home(sites.youtube, static_cast<int>(i) + 1, i == 0 ? kFirstPage : 20s))
        << client_stderr(client);
    auto window = wait_picker(client_pid(client), "YouTube");
    ASSERT_TRUE(window) << client_stderr(client);
    open_gate(sites.youtube, c.go_to);
    auto answer = wait_report(sites.main, "answer-" + std::to_string(i), 15s);
    ASSERT_TRUE(answer) << client_stderr(client);
    EXPECT_EQ(*answer, answer_value(c.link));
    EXPECT_TRUE(wait_gone(window->id));
    for (const auto& hop : c.never)
      EXPECT_EQ(requests_for(sites.youtube, hop.host, hop.target), 0u) << hop.target;
    for (const auto& hop : c.reached)
      EXPECT_GE(requests_for(sites.youtube, hop.host, hop.target), 1u) << hop.target;
  }
  EXPECT_EQ(stored_report(yt_site, "frames-loaded"), nlohmann::json(true));
}

TEST(Picker, LinksOfAnotherServiceOpenNormallyInThePicker) {
  Sites sites = start_sites();
  // On the other service's video page, go on to a link of the picker's own service.
  page(sites.vk.service, "/video-1_2",
       test_page("await report('vk-video', location.href);\n"
                 "location.href = 'https://" QIM_YOUTUBE_HOST +
                 hop_to("/shorts/aaaaaaaaaaa") + "';"));
  main_script(sites,
              "await report('answer', await call('open_provider_browser', "
              "{provider: 'youtube'}));");
  Client client = start("client");
  ASSERT_TRUE(wait_home(sites.youtube, 1, kFirstPage)) << client_stderr(client);
  open_gate(sites.youtube, "https://" QIM_VK_HOST "/video-1_2");
  EXPECT_EQ(wait_report(sites.vk.service, "vk-video", 15s),
            nlohmann::json("https://" QIM_VK_HOST "/video-1_2"));
  auto answer = wait_report(sites.main, "answer", 15s);
  ASSERT_TRUE(answer) << client_stderr(client);
  EXPECT_EQ(*answer, answer_value("https://" QIM_YOUTUBE_HOST "/shorts/aaaaaaaaaaa"));
  EXPECT_TRUE(wait_no_picker(client_pid(client)));
  EXPECT_EQ(requests_for(sites.youtube, QIM_YOUTUBE_HOST, "/shorts/aaaaaaaaaaa"), 0u);
}

TEST(Picker, ClosingAnswersNullAndTheNextPickerKeepsNothingOfIt) {
  Sites sites = start_sites();
  main_script(sites,
              "await report('first', await call('open_provider_browser', {provider: 'youtube'}));\n"
              "await report('second', await call('open_provider_browser', "
              "{provider: 'youtube'}));");
  Client client = start("client");

  auto first = wait_home(sites.youtube, 1, kFirstPage);
  ASSERT_TRUE(first) << client_stderr(client);
  EXPECT_EQ((*first)["cookie_left"], "login=1");  // the first picker did keep them while open
  EXPECT_EQ((*first)["stored_left"], "yes");
  auto window = wait_picker(client_pid(client), "YouTube");
  ASSERT_TRUE(window);
  ASSERT_TRUE(close_like_the_user(window->id));
  auto answer = wait_report(sites.main, "first", 10s);
  ASSERT_TRUE(answer) << client_stderr(client);
  EXPECT_EQ(*answer, answer_value(nullptr));

  auto second = wait_home(sites.youtube, 2);
  ASSERT_TRUE(second) << client_stderr(client);
  EXPECT_EQ((*second)["cookie"], "");
  EXPECT_EQ((*second)["stored"], nullptr);
  auto next_window = wait_picker(client_pid(client), "YouTube");
  ASSERT_TRUE(next_window);
  EXPECT_NE(next_window->id, window->id);
  ASSERT_TRUE(close_like_the_user(next_window->id));
  EXPECT_EQ(wait_report(sites.main, "second", 10s), answer_value(nullptr));
  EXPECT_TRUE(wait_no_picker(client_pid(client)));
}

TEST(Picker, ANewCallReplacesTheOpenPickerAndRefusedCallsLeaveItAlone) {
  Sites sites = start_sites();
  // The page goes on only when the test has looked at the first picker (gate 1), and again after
  // the refused calls (gate 2).
  auto gates = std::make_shared<std::array<std::atomic<bool>, 2>>();
  for (int g = 0; g < 2; ++g) {
    route(sites.main, "/hold" + std::to_string(g + 1), [gates, g](const Request&) {
      wait_until([&] { return (*gates)[g].load(); }, 60s);
      return Response{200, "", "text/plain"};
    });
  }
  main_script(sites, R"JS(
    var first = call('open_provider_browser', {provider: 'youtube'});
    await fetch('/hold1');
    var refused = [];
    for (var p of ['YouTube', ' vk', 'vk ', 'RUTUBE'])
      refused.push(await call('open_provider_browser', {provider: p}));
    refused.push(await call('open_provider_browser', {}));
    refused.push(await call('open_provider_browser', {provider: 'vk', title: 5}));
    await report('refused', refused);
    await fetch('/hold2');
    var second = call('open_provider_browser', {provider: 'vk'});
    await report('first', await first);
    await report('second', await second);
  )JS");
  Client client = start("client");
  ASSERT_TRUE(wait_home(sites.youtube, 1, kFirstPage)) << client_stderr(client);
  ASSERT_TRUE(wait_picker(client_pid(client), "YouTube"));
  (*gates)[0] = true;

  const std::string args = "invalid args `provider` for command `open_provider_browser`: ";
  auto refused = wait_report(sites.main, "refused", 15s);
  ASSERT_TRUE(refused) << client_stderr(client);
  EXPECT_EQ(*refused,
            nlohmann::json::array(
                {answer_error("invalid_provider"), answer_error("invalid_provider"),
                 answer_error("invalid_provider"), answer_error("invalid_provider"),
                 answer_error(args + "command open_provider_browser missing required key provider"),
                 answer_error("invalid args `title` for command `open_provider_browser`: "
                              "invalid type: integer `5`, expected a string")}));
  // The open picker stayed as it was: no reload, same window.
  EXPECT_TRUE(wait_picker(client_pid(client), "YouTube"));
  EXPECT_EQ(*sites.youtube.loads, 1);
  (*gates)[1] = true;

  EXPECT_EQ(wait_report(sites.main, "first", 15s), answer_value(nullptr));
  ASSERT_TRUE(wait_home(sites.vk, 1)) << client_stderr(client);
  ASSERT_TRUE(wait_picker(client_pid(client), "VK Видео"));
  open_gate(sites.vk, "/clip-1_2");
  EXPECT_EQ(wait_report(sites.main, "second", 15s),
            answer_value("https://" QIM_VK_HOST "/clip-1_2"));
  EXPECT_TRUE(wait_no_picker(client_pid(client)));
}

TEST(Picker, OfCallsInQuickSuccessionTheLastOneOwnsThePicker) {
  Sites sites = start_sites();
  main_script(sites, R"JS(
    for (var round = 0; round < 3; ++round) {
      var a = call('open_provider_browser', {provider: 'youtube'});
      var b = call('open_provider_browser', {provider: 'vk'});
      var c = call('open_provider_browser', {provider: 'rutube', title: 'round ' + round});
      await report('early-' + round, [await a, await b]);
      await report('last-' + round, await c);
    }
  )JS");
  Client client = start("client");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto early =
        wait_report(sites.main, "early-" + std::to_string(round), round == 0 ? kFirstPage : 15s);
    ASSERT_TRUE(early) << client_stderr(client);
    EXPECT_EQ(*early, nlohmann::json::array({answer_value(nullptr), answer_value(nullptr)}));
    ASSERT_TRUE(wait_home(sites.rutube, round + 1)) << client_stderr(client);
    auto window = wait_picker(client_pid(client), "round " + std::to_string(round));
    ASSERT_TRUE(window);
    open_gate(sites.rutube, "/shorts/r" + std::to_string(round));
    EXPECT_EQ(wait_report(sites.main, "last-" + std::to_string(round), 15s),
              answer_value("https://" QIM_RUTUBE_HOST "/shorts/r" + std::to_string(round)))
        << client_stderr(client);
    EXPECT_TRUE(wait_gone(window->id));
  }
}

}  // namespace
