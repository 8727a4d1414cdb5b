// A signed package installed by the client: its installer started and the client ended, once
// whatever the timing, or the failure to start it told to the page.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "e2e.hpp"
#include "releases.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

TEST(Updates, ASignedPackageIsInstalledAndTheClientExits) {
  Service svc = start_service();
  fs::path dir = fresh_dir("install");
  Key key = make_key(dir);
  fs::path marker = dir / "installer-ran";
  std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + marker.string() + "\n";
  serve_release(svc, dir, key, "1.2.0", "/pkg/qim.zip", installer);
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var install = await call('download_and_install_update');
    await report('answers', {install: install});
  )JS"));
  std::string pub = pubkey_setting(key);
  Client c = start_client({.binary = QIM_UPDATE_DRIVER,
                           .working_dir = fresh_dir("install-client"),
                           .args = {pub, "--alpha", "b c"}});
  auto status = wait_exit(c, 60s);
  ASSERT_TRUE(status) << client_stderr(c);
  EXPECT_EQ(*status, 0) << client_stderr(c);
  EXPECT_FALSE(stored_report(svc, "answers")) << "a successful install is never answered";
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 10s));
  EXPECT_TRUE(wait_until([&] { return read_file(marker).find("b c\n") != std::string::npos; }, 5s));
  EXPECT_EQ(read_file(marker), "/P\n/R\n/UPDATE\n/ARGS\n" + pub + "\n--alpha\nb c\n");
}

// Two installs at once, whose packages' last bytes the service sends together, start one
// installer: the first to start it ends the client, and the other is never answered.
TEST(Updates, TwoInstallsEndingTogetherStartOneInstaller) {
  Service svc = start_service();
  fs::path dir = fresh_dir("two-installs");
  Key key = make_key(dir);
  fs::path started = dir / "installers.log";
  // Each answer holds its last byte until both answers are that far; then both go at once.
  struct Holding {
    std::mutex m;
    std::condition_variable both;
    int count = 0;
  };
  auto holding = std::make_shared<Holding>();
  auto together = [holding] {
    std::unique_lock lock(holding->m);
    if (++holding->count == 2) holding->both.notify_all();
    holding->both.wait_for(lock, 30s, [&] { return holding->count >= 2; });
  };
  serve_release(svc, dir, key, "1.2.0", "/pkg/qim.zip",
                "#!/bin/sh\necho \"$0\" >> " + started.string() + "\n", together);
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var both = await Promise.all([call('download_and_install_update'),
                                  call('download_and_install_update')]);
    await report('answers', both);
  )JS"));
  Client c = start_client({.binary = QIM_UPDATE_DRIVER,
                           .working_dir = fresh_dir("client"),
                           .args = {pubkey_setting(key)}});
  auto status = wait_exit(c, 60s);
  ASSERT_TRUE(status) << client_stderr(c);
  EXPECT_EQ(*status, 0) << client_stderr(c);
  EXPECT_EQ(holding->count, 2) << "both packages were held to their last byte";
  ASSERT_TRUE(wait_until([&] { return !lines_of(started).empty(); }, 10s));
  // A second installer, had one been started with the first, would have run by now.
  EXPECT_FALSE(wait_until([&] { return lines_of(started).size() > 1; }, 1s));
  EXPECT_EQ(lines_of(started).size(), 1u) << read_file(started);
  EXPECT_FALSE(stored_report(svc, "answers"));
}

// An installer that cannot be started here (one for another system) is told to the page
// with the system's error; its folder is removed, the client goes on, and a second attempt tries
// again.
TEST(Updates, AnInstallerThatCannotStartIsToldToThePage) {
  Service svc = start_service();
  fs::path dir = fresh_dir("cannot-start");
  Key key = make_key(dir);
  // No magic that a machine may have an interpreter registered for (as for Windows programs).
  serve_release(svc, dir, key, "1.2.0", "/pkg/qim.zip", "a setup program for another system\n");
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var first = await call('download_and_install_update');
    var second = await call('download_and_install_update');
    await report('answers', {first: first, second: second, version: await call('get_version')});
  )JS"));
  fs::path tmp = fresh_dir("tmp");
  Client c = start_client({.binary = QIM_UPDATE_DRIVER,
                           .working_dir = fresh_dir("client"),
                           .args = {pubkey_setting(key)},
                           .env = {"TMPDIR=" + tmp.string()}});
  auto got = wait_report(svc, "answers", 60s);
  ASSERT_TRUE(got) << client_stderr(c);
  const auto failed = answer_error("download/install: Exec format error (os error 8)");
  EXPECT_EQ((*got)["first"], failed);
  EXPECT_EQ((*got)["second"], failed);
  EXPECT_EQ((*got)["version"], answer_value("0.1.39"));
  EXPECT_EQ(count_requests(svc, "/pkg/qim.zip"), 2u);
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_FALSE(entry.path().filename().string().starts_with("QIM-")) << entry.path();
  EXPECT_FALSE(wait_exit(c, 500ms)) << client_stderr(c);
}

}  // namespace
