// What a hostile or broken page of the main window cannot do to the user in the shipped client:
// save files, freeze the window for good, fill the disk, see the user's files, print or take the
// pointer.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>

#include "downloads.hpp"
#include "e2e.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using nlohmann::json;

// The service's first page sends the main window on to the video site's `path`.
void lead_to_site(Service& svc, const std::string& path) {
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page("location.href = '" + youtube_origin() + path + "';"));
}

std::optional<XWindow> main_window(int pid) {
  return x_window(pid, "QIM", 1280, 800);
}

TEST(Content, NoPageOfTheMainWindowSavesAFile) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  DownloadAttempts attempts = serve_download_attempts(site);
  lead_to_site(svc, "/attempts");
  auto work = fresh_dir("client");
  // No download folder: the engine would save into the home folder itself.
  plant_user_files(work / "home", false);
  const auto before = user_files(work / "home");
  Client c = start_client({.working_dir = work});

  EXPECT_EQ(follow_attempts(attempts, c, "main", 60s), ATTEMPT_COUNT) << client_stderr(c);
  // The refused navigation left the page where it was, and the slow files were let go of.
  EXPECT_EQ(wait_report(site, "attempts-after", 10s).value_or(nullptr), "/attempts");
  EXPECT_TRUE(wait_until([&] { return *attempts.slow_ended == *attempts.slow_begun; }, 10s))
      << *attempts.slow_ended << " of " << *attempts.slow_begun;
  EXPECT_EQ(refused_downloads(c, "main"), ATTEMPT_COUNT);
  EXPECT_EQ(user_files(work / "home"), before);
}

// A web process that ends (here killed) or stops answering (stopped, then typed into) leaves the
// offline page in the main window, which loads the application again after its countdown.
TEST(Content, AnEndedOrStuckPageGivesTheOfflinePageWhichRetriesTheApplication) {
  struct Case {
    std::string name;
    int signal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"crashed", SIGKILL, "shell: the web process of window main crashed\n"},
      {"stuck", SIGSTOP, "shell: the web process of window main stopped answering"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Service svc = start_service();
    page(svc, "/app", "<html><body>app</body></html>");
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    route(svc, "/auth", [arrivals](const Request&) {
      return Response{200, test_page("await report('auth-" + std::to_string(++*arrivals) +
                                     "', location.pathname);")};
    });
    Client c = start_client({.working_dir = fresh_dir("client-" + k.name)});
    const int pid = client_pid(c);
    ASSERT_TRUE(wait_report(svc, "auth-1", 45s)) << client_stderr(c);
    ASSERT_TRUE(wait_main_window_shown(pid, 15s)) << client_stderr(c);
    auto window = main_window(pid);
    ASSERT_TRUE(window);
    auto processes = web_processes(pid);
    ASSERT_FALSE(processes.empty());
    for (int p : processes) ::kill(p, k.signal);
    // A stopped page is found out when it leaves the user's typing unanswered (the engine does
    // not watch for answers to clicks).
    if (k.signal == SIGSTOP) {
      EXPECT_TRUE(type_into_window(window->id));
    }

    EXPECT_TRUE(wait_stderr(c, k.line, 20s)) << client_stderr(c);
    EXPECT_EQ(wait_report(svc, "auth-2", 30s).value_or(nullptr), "/auth") << client_stderr(c);
    EXPECT_EQ(count_requests(svc, "/app"), 2u);
    EXPECT_TRUE(main_window(pid).value_or(XWindow{}).viewable);
  }
}

// A page of another site fills its storage, IndexedDB and then the cache, 1 MiB at a time.
const char* FILL_STORAGE = R"JS(
  function chunk() {
    var b = new Uint8Array(1 << 20);
    for (var i = 0; i < b.length; i += 4096) b[i] = (Math.random() * 255) | 0;
    return b;
  }
  var db = await new Promise(function(ok, fail) {
    var r = indexedDB.open('fill', 1);
    r.onupgradeneeded = function() { r.result.createObjectStore('s'); };
    r.onsuccess = function() { ok(r.result); };
    r.onerror = function() { fail(r.error); };
  });
  var out = {idb: 0, idb_error: null, cache: 0, cache_error: null};
  for (; out.idb < 40; ++out.idb) {
    try {
      await new Promise(function(ok, fail) {
        var tx = db.transaction('s', 'readwrite');
        var put = tx.objectStore('s').put(chunk().buffer, 'k' + out.idb);
        put.onerror = function() { fail(put.error); };
        tx.oncomplete = ok;
        tx.onabort = function() { fail(tx.error || put.error); };
      });
    } catch (e) { out.idb_error = e && e.name; break; }
  }
  var cache = await caches.open('fill');
  for (; out.cache < 40; ++out.cache) {
    try { await cache.put('/c' + out.cache, new Response(chunk())); }
    catch (e) { out.cache_error = e && e.name; break; }
  }
  await report('filled', out);
)JS";

std::uintmax_t folder_size(const fs::path& dir) {
  std::uintmax_t size = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) size += it->file_size(ec);
  return size;
}

TEST(Content, AnotherSitesStorageHasASmallBoundAndAFullStoreStillStarts) {
  auto work = fresh_dir("client");
  {
    Service svc = start_service();
    Service site = start_service(YOUTUBE_ADDRESS);
    lead_to_site(svc, "/fill");
    page(site, "/fill", test_page(FILL_STORAGE));
    Client c = start_client({.working_dir = work});
    auto got = wait_report(site, "filled", 60s);
    ASSERT_TRUE(got) << client_stderr(c);
    EXPECT_EQ((*got)["idb_error"], "QuotaExceededError") << got->dump();
    EXPECT_EQ((*got)["cache_error"], "QuotaExceededError") << got->dump();
    const int stored = (*got)["idb"].get<int>() + (*got)["cache"].get<int>();
    EXPECT_GE(stored, 8) << got->dump();
    EXPECT_LE(stored, 16) << got->dump();
    kill_client(c);
    wait_exit(c, 10s);
  }
  EXPECT_LT(folder_size(work / "qim-webview"), std::uintmax_t{32} << 20);

  // The next start, with that site's store full: the service's page loads and keeps its own.
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    localStorage.setItem('qim_token', 'a token of the service');
    var db = await new Promise(function(ok, fail) {
      var r = indexedDB.open('own', 1);
      r.onupgradeneeded = function() { r.result.createObjectStore('s'); };
      r.onsuccess = function() { ok(r.result); };
      r.onerror = function() { fail(r.error); };
    });
    var stored = await new Promise(function(ok) {
      var tx = db.transaction('s', 'readwrite');
      tx.objectStore('s').put(new Uint8Array(1 << 20).buffer, 'own');
      tx.oncomplete = function() { ok(true); };
      tx.onabort = function() { ok(String(tx.error && tx.error.name)); };
    });
    await report('service', {token: localStorage.getItem('qim_token'), stored: stored});
  )JS"));
  Client c = start_client({.working_dir = work});
  EXPECT_EQ(wait_report(svc, "service", 45s).value_or(nullptr),
            (json{{"token", "a token of the service"}, {"stored", true}}))
      << client_stderr(c);
  EXPECT_TRUE(wait_main_window_shown(client_pid(c), 15s));
}

// The web processes run in the engine's sandbox, which shows them neither the home folder's files
// nor the vault. Where the sandbox cannot start (no user namespaces, no capabilities) the client
// says so in one line and goes on without it.
TEST(Content, WebProcessesRunSandboxedAwayFromTheUsersFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> wrapper;
    bool sandboxed;
  };
  const std::vector<Case> cases = {
      {"sandboxed", {}, true},
      {"no namespaces",
       {"unshare", "--user", "--map-root-user", "sh", "-c",
        "echo 0 > /proc/sys/user/max_user_namespaces && "
        "exec setpriv --bounding-set=-all --inh-caps=-all \"$0\" \"$@\""},
       false},
  };
  const std::string refused_line = "shell: the web-process sandbox cannot start here (";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Service svc = start_service();
    page(svc, "/app", "<html><body>app</body></html>");
    page(svc, "/auth", test_page("await report('auth', location.pathname);"));
    auto work = fresh_dir("client-" + k.name);
    const fs::path home = work / "home";
    write_file(home / "notes.txt", "the user's notes");
    write_file(home / "QIM" / "vault" / "secret.txt", "the user's secret");
    Client c = start_client({.working_dir = work, .wrapper = k.wrapper});
    ASSERT_EQ(wait_report(svc, "auth", 45s).value_or(nullptr), "/auth") << client_stderr(c);
    EXPECT_EQ(client_stderr(c).find(refused_line) == std::string::npos, k.sandboxed)
        << client_stderr(c);
    if (!k.sandboxed) continue;
    auto processes = web_processes(client_pid(c));
    ASSERT_FALSE(processes.empty());
    for (int p : processes) {
      const fs::path root = "/proc/" + std::to_string(p) + "/root";
      SCOPED_TRACE(p);
      EXPECT_TRUE(fs::exists(root / "usr/lib"));
      EXPECT_FALSE(fs::exists(root / home.relative_path() / "notes.txt"));
      EXPECT_FALSE(fs::exists(root / home.relative_path() / "QIM/vault/secret.txt"));
    }
  }
}

// Pointer lock is asked for on the user's click; printing without one, twice.
TEST(Content, PagesNeitherLockThePointerNorPrint) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  lead_to_site(svc, "/page");
  auto printing = std::make_shared<std::atomic<bool>>(false);
  route(site, "/print", [printing](const Request&) {
    wait_until([&] { return printing->load(); }, 60s);
    return Response{200, "", "text/plain"};
  });
  page(site, "/page", test_page(R"JS(
    document.addEventListener('pointerlockchange', function() {
      report('lock', document.pointerLockElement !== null);
    });
    document.addEventListener('pointerlockerror', function() { report('lock', false); });
    document.addEventListener('click', function() { document.body.requestPointerLock(); });
    document.body.style.height = '100vh';
    await report('ready', true);
    await fetch('/print');
    window.print();
    window.print();
    await report('printed', true);
  )JS"));
  Client c = start_client({.working_dir = fresh_dir("client")});
  const int pid = client_pid(c);
  ASSERT_TRUE(wait_report(site, "ready", 45s)) << client_stderr(c);
  ASSERT_TRUE(wait_main_window_shown(pid, 15s));
  auto window = main_window(pid);
  ASSERT_TRUE(window);
  ASSERT_TRUE(click_window(window->id));
  EXPECT_EQ(wait_report(site, "lock", 10s).value_or(nullptr), false);

  *printing = true;
  EXPECT_TRUE(wait_report(site, "printed", 10s));
  EXPECT_FALSE(wait_until([&] { return !x_windows(pid, "Print").empty(); }, 2s))
      << "a print dialog opened";
}

}  // namespace
