// What a page of a video site in the picker cannot do to the user: save files into their folders,
// or leave the page that asked for a link waiting on a picker whose page has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "downloads.hpp"
#include "sites.hpp"

namespace {

using namespace picker_e2e;

constexpr auto kFirstPage = 45s;

TEST(Picker, NoPageOfThePickerSavesAFile) {
  Sites sites = start_sites();
  DownloadAttempts attempts = serve_download_attempts(sites.youtube.service);
  main_script(sites,
              "await report('answer', await call('open_provider_browser', "
              "{provider: 'youtube'}));");
  auto work = fresh_dir("client");
  // The account's download folder is ~/Downloads.
  plant_user_files(work / "home", true);
  const auto before = user_files(work / "home");
  Client client = start_client({.working_dir = work});
  ASSERT_TRUE(wait_home(sites.youtube, 1, kFirstPage)) << client_stderr(client);
  auto window = wait_picker(client_pid(client), "YouTube");
  ASSERT_TRUE(window);
  open_gate(sites.youtube, "/attempts");

  const std::string label = "provider-browser";
  EXPECT_EQ(follow_attempts(attempts, client, label, 30s), ATTEMPT_COUNT) << client_stderr(client);
  EXPECT_EQ(wait_report(sites.youtube.service, "attempts-after", 10s).value_or(nullptr),
            "/attempts");
  EXPECT_TRUE(wait_until([&] { return *attempts.slow_ended == *attempts.slow_begun; }, 10s))
      << *attempts.slow_ended << " of " << *attempts.slow_begun;
  ASSERT_TRUE(close_like_the_user(window->id));
  EXPECT_EQ(wait_report(sites.main, "answer", 10s), answer_value(nullptr));
  EXPECT_EQ(refused_downloads(client, label), ATTEMPT_COUNT);
  EXPECT_EQ(user_files(work / "home"), before);
}

TEST(Picker, APickerWhosePageEndsAnswersNullAndCloses) {
  Sites sites = start_sites();
  main_script(sites, R"JS(
    await fetch('/hold');
    await report('answer', await call('open_provider_browser', {provider: 'youtube'}));
  )JS");
  auto opened = std::make_shared<std::atomic<bool>>(false);
  route(sites.main, "/hold", [opened](const Request&) {
    wait_until([&] { return opened->load(); }, 60s);
    return Response{200, "", "text/plain"};
  });
  Client client = start_client({.working_dir = fresh_dir("client")});
  const int pid = client_pid(client);
  ASSERT_TRUE(wait_main_window_shown(pid, kFirstPage)) << client_stderr(client);
  // The picker's page is the one in a web process that was not there before it.
  auto before = web_processes(pid);
  *opened = true;
  ASSERT_TRUE(wait_home(sites.youtube, 1)) << client_stderr(client);
  auto window = wait_picker(pid, "YouTube");
  ASSERT_TRUE(window);
  std::vector<int> added;
  for (int p : web_processes(pid))
    if (std::find(before.begin(), before.end(), p) == before.end()) added.push_back(p);
  ASSERT_FALSE(added.empty());
  for (int p : added) ::kill(p, SIGKILL);

  EXPECT_EQ(wait_report(sites.main, "answer", 15s), answer_value(nullptr)) << client_stderr(client);
  EXPECT_TRUE(wait_gone(window->id)) << "the picker should be gone";
  auto main = x_window(pid, "QIM", 1280, 800);
  EXPECT_TRUE(main && main->viewable);
}

}  // namespace
