// Windows: operations from a worker in call order, events, labels, data folders, X properties,
// and the process paths (fatal setup, restart).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "url/url.hpp"
#include "webkit_support.hpp"

using nlohmann::json;
using namespace shell;
using namespace shell_test;

namespace {
// Returns the visibility of the last GTK toplevel whose title equals `title`. It gives false when
// no toplevel has that title, and also for windows that have no title.
bool toplevel_visible(const std::string& title) {
  bool visible = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && title == t)
      visible = gtk_widget_get_visible(GTK_WIDGET(l->data));
  g_list_free(all);
  return visible;
}

// The X server's map state of the named window ("IsViewable", "IsUnMapped"), or "" without one.
std::string map_state(const std::string& window_name) {
  // Runs xwininfo and reads all of its output. Its stderr is discarded, so an unknown window
  // yields empty output and therefore "".
  std::string out;
  std::string cmd = "xwininfo -name '" + window_name + "' 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  // The 11 skipped characters are the length of "Map State: ". For an output line "  Map State:
  // IsViewable\n" the result is "IsViewable". If no newline follows, find gives npos and substr
  // stops at the end of the text.
  auto at = out.find("Map State: ");
  if (at == std::string::npos) return "";
  at += 11;
  return out.substr(at, out.find('\n', at) - at);
}

// Splits `text` at '\n' and keeps each line that contains `word`, with a newline added to each
// kept line. A last line without a trailing newline is still checked. This keeps only the header
// line of xprop's _NET_WM_ICON output and drops the pixel rows after it.
std::string lines_matching(const std::string& text, const std::string& word) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.find(word) != std::string::npos) out += line + "\n";
    at = end + 1;
  }
  return out;
}
}  // namespace

// Window "a" is built hidden in setup. A worker thread then sends scripts, a navigation, a show
// and closes to it, and builds and destroys "b" windows from the same builder. Two promises order
// the worker against page loads. first_page makes the map state get read before show_window.
// second_page holds the closes until the second page has reported its visibility.
TEST(Windows, OperationsFromAWorkerRunInCallOrder) {
  std::vector<std::string> events;
  json order;
  bool shown_when_loaded = false;
  std::string hidden_state;
  std::promise<void> first_page, second_page;
  std::thread worker;
  std::vector<std::string> worker_notes;

  // Every call is answered with null and counted as handled. The only calls are the three the test
  // pages make.
  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "order") order = std::get<json>(req.payload);
    if (req.name == "first-page") {
      hidden_state = map_state("ops-a");
      first_page.set_value();
    }
    if (req.name == "second-page") {
      shown_when_loaded = toplevel_visible("ops-a");
      second_page.set_value();
    }
    resolve_command(req, json(nullptr));
    return true;
  };
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto b = new_webview_window(
        app, "a", data_url("<script>window.log = []; __qimShell.invoke('first-page');</script>"));
    set_window_title(b, "ops-a");
    set_window_visible(b, false);
    on_window_event(b, [&](const WindowEvent& e) {
      events.push_back(e.label + (e.kind == WindowEventKind::CloseRequested ? ":close" : ":gone"));
    });
    auto a = build_webview_window(std::move(b));
    if (!a.ok()) return common::err(a.error());
    AppHandle handle = app;
    // Everything except the handle copy is captured by reference. This holds only because
    // worker.join() runs after run_test_app has returned, so the test's locals outlive the thread.
    worker = std::thread([&, handle] {
      auto w = get_webview_window(handle, "a");
      if (!w) return worker_notes.push_back("no window a");
      first_page.get_future().wait();
      // If the 40 scripts and the final invoke ran out of order, `order` would differ from the
      // array 0..39 checked below.
      for (int i = 0; i < 40; ++i) eval_script(*w, "log.push(" + std::to_string(i) + ")");
      eval_script(*w, "__qimShell.invoke('order', log)");
      auto nav =
          navigate_webview(*w, data_url("<script>__qimShell.invoke('second-page', {});</script>"));
      if (!nav.ok()) worker_notes.push_back(nav.error());
      show_window(*w);

      // Built from a worker: the label is held at once, and freed at once by destroy_window.
      auto record = [&](const WindowEvent& e) {
        events.push_back(e.label +
                         (e.kind == WindowEventKind::CloseRequested ? ":close" : ":gone"));
      };
      // The builder `bb` is reused three times. The first build takes the label "b" and the second
      // fails while "b" exists. After destroy_window the label is free again, so the third build
      // succeeds. Each destroy, plus the handler added after b2's end, adds one "b:gone".
      auto bb = new_webview_window(handle, "b", "about:blank");
      on_window_event(bb, record);
      auto b1 = build_webview_window(bb);
      if (!b1.ok()) worker_notes.push_back("first b: " + b1.error());
      auto again = build_webview_window(bb);
      worker_notes.push_back(again.ok() ? "second b built" : again.error());
      destroy_window(b1.value());
      if (get_webview_window(handle, "b")) worker_notes.push_back("b still found");
      auto b2 = build_webview_window(bb);
      if (!b2.ok()) worker_notes.push_back("b after destroy: " + b2.error());
      eval_script(b1.value(), "1");  // on a window that is gone: nothing
      destroy_window(b2.value());
      on_window_event(b2.value(), record);  // too late: told of the end at once

      // The worker waits for the second page's call before closing "a". A close issued earlier
      // could end the loop before shown_when_loaded is recorded.
      second_page.get_future().wait();
      close_window(*w);
      close_window(*w);  // already closing: nothing more
    });
    return {};
  };
  // The call returns only once the last window, "a", has gone. By then the worker has passed its
  // final close_window, so join does not block on a running loop.
  run_test_app(handler, setup);
  worker.join();

  json expected = json::array();
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  // Built hidden, the native window exists unmapped until shown.
  EXPECT_EQ(hidden_state, "IsUnMapped");
  EXPECT_TRUE(shown_when_loaded);
  // The failed second build of "b" is the only note expected. Any other entry means a build, a
  // lookup or the navigation behaved differently.
  EXPECT_EQ(worker_notes, (std::vector<std::string>{"a window labelled \"b\" already exists"}));
  // Each b ends without a close request (the late handler of the second one learns of it too); a
  // ends with its close request, then its destruction.
  EXPECT_EQ(events, (std::vector<std::string>{"b:gone", "b:gone", "b:gone", "a:close", "a:gone"}));
}

// Scripts sent before the first page has loaded wait for it, in order, instead of running in the
// empty document before it; a window closed before its page loaded drops them.
TEST(Windows, ScriptsSentBeforeTheFirstPageLoadedRunInItInOrder) {
  // The handler closes whichever window called it. "dropped" is already closed by then, so closing
  // "held" ends the loop.
  json order;
  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "order") order = std::get<json>(req.payload);
    resolve_command(req, json(nullptr));
    if (auto w = get_webview_window(req.app, req.webview_label)) close_window(*w);
    return true;
  };
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto dropped = build_webview_window(
        new_webview_window(app, "dropped", data_url("<p>closed before it loaded</p>")));
    if (!dropped.ok()) return common::err(dropped.error());
    // The script is sent and the window closed before its page loads. The script must never run,
    // or `order` would hold "dropped ran" instead of the held window's log.
    eval_script(dropped.value(), "__qimShell.invoke('order', 'dropped ran')");
    close_window(dropped.value());
    auto w = build_webview_window(
        new_webview_window(app, "held", data_url("<script>window.log = ['page'];</script>")));
    if (!w.ok()) return common::err(w.error());
    // These scripts are sent right after the build, before any page has loaded. The expected
    // ["page",0,1,2,3,4] shows they ran after the page's own script set `log`.
    for (int i = 0; i < 5; ++i) eval_script(w.value(), "log.push(" + std::to_string(i) + ")");
    eval_script(w.value(), "__qimShell.invoke('order', log)");
    return {};
  };
  run_test_app(handler, setup, 10);
  EXPECT_EQ(order, (json{"page", 0, 1, 2, 3, 4}));
}

// `dir/file` is a regular file, so the folder `dir/file/sub` cannot be created under it. The "bad"
// build must fail and leave no window labelled "bad". The "good" build must create all three
// nested folders.
TEST(Windows, DataFolderIsCreatedWithItsParentsOrTheBuildFails) {
  auto dir = temp_folder("data");
  write_file(dir / "file", "x");
  std::string failed;
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto bad = new_webview_window(app, "bad", "about:blank");
    set_data_directory(bad, (dir / "file" / "sub").string());
    auto r = build_webview_window(bad);
    if (!r.ok()) failed = r.error();
    EXPECT_FALSE(get_webview_window(app, "bad"));

    auto good = new_webview_window(app, "good", "about:blank");
    set_data_directory(good, (dir / "a" / "b" / "c").string());
    auto w = build_webview_window(good);
    if (!w.ok()) return common::err(w.error());
    close_window(w.value());

    // No data directory is set here, so the build uses the default folder checked after the run.
    auto plain = build_webview_window(new_webview_window(app, "default", "about:blank"));
    if (!plain.ok()) return common::err(plain.error());
    destroy_window(plain.value());
    return {};
  };
  // The handler refuses every call, since none of these pages invokes anything. The setup closes
  // or destroys every window it builds, so the loop can end.
  run_test_app([](CommandRequest) { return false; }, setup);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  // The default: the identifier's folder under the user's data folder.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(g_get_user_data_dir()) /
                                            test_context().identifier));
  // rfind(prefix, 0) == 0 is a starts-with test. The error text must begin with the message and
  // the failing path, and may carry more after them.
  EXPECT_EQ(
      failed.rfind("cannot create the web view data folder " + (dir / "file" / "sub").string(), 0),
      0u)
      << failed;
}

// A private window starts with no storage, cookies or history of an earlier one, also in the
// web view that private windows take in turn.
TEST(Windows, PrivateBrowsingKeepsNothingAndTheUserAgentIsSet) {
  // The page reports what an earlier window left behind: local and session storage, a cookie and
  // the history length. It then leaves its own copies of each and adds two hash entries to its
  // history.
  auto dir = temp_folder("private");
  write_file(dir / "store.html", R"(<script>
var before = null;
try { before = localStorage.getItem('k'); localStorage.setItem('k', 'v'); } catch (e) { before = 'error ' + e; }
var session = sessionStorage.getItem('s');
sessionStorage.setItem('s', 'v');
var cookie = document.cookie;
document.cookie = 'c=v; max-age=86400';
var entries = history.length;
location.hash = 'a';  // two more entries in the window's history
location.hash = 'b';
__qimShell.invoke('seen', {before: before, session: session, cookie: cookie, history: entries,
                          ua: navigator.userAgent});
</script>)");
  const std::string page = file_url(dir / "store.html");
  const std::string ua = "Mozilla/5.0 (X11; Linux x86_64) Test QIMPickerBrowser/1.0";
  // Each window in turn, once the one before has gone: three private ones, then two sharing one
  // data folder.
  const std::vector<std::pair<std::string, bool>> steps{
      {"p1", true}, {"p2", true}, {"p3", true}, {"n1", false}, {"n2", false}};
  std::vector<json> seen;
  // `open` is a std::function so the event handler it installs can call it again through the
  // reference. Each window's Destroyed event opens the next step, so only one window exists at a
  // time. Because a new window is already built when the old one goes, the loop keeps running
  // until the last step.
  std::function<common::Result<void>(const AppHandle&, std::size_t)> open =
      [&](const AppHandle& app, std::size_t i) {
        auto b = new_webview_window(app, steps[i].first, page);
        set_incognito(b, steps[i].second);
        // p2 (i == 1) gets no user agent. The checks below expect it not to report `ua`, although
        // p1 set it.
        if (steps[i].second && i != 1) set_user_agent(b, ua);
        set_data_directory(b, (dir / "data").string());
        // `app` and `i` are captured by value because the handler runs long after this call of
        // `open` has returned.
        on_window_event(b, [&, app, i](const WindowEvent& e) {
          if (e.kind == WindowEventKind::Destroyed && i + 1 < steps.size()) {
            EXPECT_TRUE(open(app, i + 1).ok());
          }
        });
        auto w = build_webview_window(b);
        if (!w.ok()) return common::Result<void>(common::err(w.error()));
        return common::Result<void>();
      };
  CommandHandler handler = [&](CommandRequest req) {
    seen.push_back(std::get<json>(req.payload));
    resolve_command(req, json(nullptr));
    // Destroying the caller fires its Destroyed event, which opens the next step's window.
    if (auto w = get_webview_window(req.app, req.webview_label)) destroy_window(*w);
    return true;
  };
  run_test_app(handler, [&](AppHandle& app) { return open(app, 0); });
  // ASSERT stops the test here, so the indexing below never reaches past the results that arrived.
  ASSERT_EQ(seen.size(), steps.size());
  // The first four steps must see nothing. Three private windows keep nothing, so n1 also finds
  // the shared data folder empty.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(steps[i].first);
    EXPECT_EQ(seen[i]["before"], nullptr) << "storage of an earlier window";
    EXPECT_EQ(seen[i]["session"], nullptr) << "session storage of an earlier window";
    EXPECT_EQ(seen[i]["cookie"], "") << "a cookie of an earlier window";
    // A kept view's history begins with a blank page of its own.
    EXPECT_LE(seen[i]["history"].get<int>(), 2) << "history of an earlier window";
  }
  // n2 shares n1's data folder and neither is private, so n2 reads the "v" that n1 stored.
  EXPECT_EQ(seen[4]["before"], "v");
  EXPECT_EQ(seen[0]["ua"], ua);
  EXPECT_NE(seen[1]["ua"], ua) << "a reused view keeps the user agent of its last window";
  EXPECT_EQ(seen[2]["ua"], ua);
  EXPECT_NE(seen[3]["ua"], ua);
}

// Two windows are set up, a splash that is fixed, undecorated, on top and off the taskbar, and a
// plain main window. Their X properties are read once both pages are up. The main window's page
// invokes "ready" after 300 ms, giving the splash time to load and map.
TEST(Windows, PropertiesReachTheXServer) {
  std::string splash, main;
  std::vector<std::string> splash_events;
  CommandHandler handler = [&](CommandRequest req) {
    // Both pages have loaded: read what the X server holds, then end.
    if (req.name == "ready" && req.webview_label == "main") {
      splash = xprop("shell-test-splash", "_NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
      // The icon output is filtered to its header line, which carries the icon's size, because the
      // pixel data follows on further lines.
      splash += lines_matching(xprop("shell-test-splash", "_NET_WM_ICON"), "_NET_WM_ICON");
      main = xprop("shell-test-main", "_NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
      // The splash goes the way a window manager's close button takes it.
      GList* all = gtk_window_list_toplevels();
      // gtk_window_close acts like a window manager's close request. The splash's handler must
      // therefore see a close request followed by its end.
      for (GList* l = all; l; l = l->next)
        if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
            t && std::string(t) == "shell-test-splash")
          gtk_window_close(GTK_WINDOW(l->data));
      g_list_free(all);
      if (auto w = get_webview_window(req.app, "main")) close_window(*w);
    }
    resolve_command(req, json(nullptr));
    return true;
  };
  SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
    auto s = new_webview_window(app, "splash", data_url("<p>splash</p>"));
    set_window_title(s, "shell-test-splash");
    set_window_inner_size(s, 400, 280);
    set_window_resizable(s, false);
    set_window_decorations(s, false);
    set_window_always_on_top(s, true);
    set_window_skip_taskbar(s, true);
    center_window(s);
    auto built = build_webview_window(s);
    if (!built.ok()) return common::err(built.error());
    // The handler is attached to the built window, not the builder. It still receives both of the
    // splash's events.
    on_window_event(built.value(), [&](const WindowEvent& e) {
      splash_events.push_back(e.kind == WindowEventKind::CloseRequested ? "close" : "gone");
    });
    auto m = new_webview_window(
        app, "main",
        data_url("<script>setTimeout(function () { __qimShell.invoke('ready'); }, "
                 "300);</script>"));
    set_window_title(m, "shell-test-main");
    set_window_inner_size(m, 1280, 800);
    center_window(m);
    if (auto r = build_webview_window(m); !r.ok()) return common::err(r.error());
    return {};
  };
  run_test_app(handler, setup);

  EXPECT_NE(splash.find("_NET_WM_STATE_ABOVE"), std::string::npos) << splash;
  EXPECT_NE(splash.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << splash;
  // In these Motif hints, flags 0x2 marks the decorations field as set, and that field is 0.
  EXPECT_NE(splash.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << splash;
  // A non-resizable window advertises equal minimum and maximum sizes, matching its 400 by 280
  // inner size.
  EXPECT_NE(splash.find("program specified minimum size: 400 by 280"), std::string::npos) << splash;
  EXPECT_NE(splash.find("program specified maximum size: 400 by 280"), std::string::npos) << splash;
  EXPECT_NE(splash.find("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)"), std::string::npos) << splash;
  EXPECT_EQ(main.find("_NET_WM_STATE_ABOVE"), std::string::npos) << main;
  EXPECT_EQ(main.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << main;
  EXPECT_EQ(main.find("maximum size"), std::string::npos) << main;
  EXPECT_EQ(main.find("= 0x2, 0x0, 0x0"), std::string::npos) << main;
  EXPECT_EQ(splash_events, (std::vector<std::string>{"close", "gone"}));
}

TEST(Process, SetupFailureEndsTheProcessWith101) {
  auto r = run_child("setup-fail", {});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("Failed to setup app: the main window could not be built\n"),
            std::string::npos)
      << r.err;
}

TEST(Process, LoadFailuresAreLoggedButRefusedNavigationsAreNot) {
  auto r = run_child("load-fail", {});
  // A status of 4 means run_app returned once both windows were destroyed, rather than the child
  // failing earlier (2 or 3).
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("shell: page load failed in window broken: file:///nonexistent-qim-page"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("in window refused"), std::string::npos) << r.err;
}

// A window event handler that throws, whatever it throws, is reported; the other handlers and
// the window's end go on.
TEST(Process, ThrowingEventHandlersNeitherStopTheOthersNorTheWindowsEnd) {
  auto r = run_child("throwing-handlers", {});
  EXPECT_EQ(r.status, 4) << r.err;
  for (const char* line : {"shell: window event handler of closed failed: unknown exception\n",
                           "shell: window event handler of destroyed failed: unknown exception\n",
                           "handler after it: closed close\n", "handler after it: closed gone\n",
                           "handler after it: destroyed gone\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

TEST(Process, RestartStartsTheSameProgramWithTheSameArguments) {
  auto dir = temp_folder("restart");
  auto marker = dir / "marker";
  // The arguments include one with a space and an empty one, so a restart that split, joined or
  // dropped arguments would not match.
  auto r = run_child("restart", {marker.string(), "two words", "--flag", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string second;
  // The restarted instance is not the child whose status run_child returned, so its file is polled
  // for up to 100 × 100 ms. getline with '\0' reads the whole file.
  for (int i = 0; i < 100 && second.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(dir / "second");
    std::getline(in, second, '\0');
  }
  EXPECT_EQ(second, json::array({marker.string(), "two words", "--flag", ""}).dump());
}

namespace shell_test {
// Exit codes separate the outcomes: 2 for an unknown mode, 3 when the app cannot be built and 4
// when run_app returns. Any other status, such as 101 or 5, comes from the process ending inside
// the run.
int child_main(const std::string& mode, int argc, char** argv) {
  auto builder = new_app_builder();
  if (mode == "setup-fail") {
    set_setup_hook(builder, [](AppHandle& app) -> common::Result<void> {
      auto b = new_webview_window(app, "splash", "about:blank");
      if (auto r = build_webview_window(b); !r.ok()) return common::err(r.error());
      return common::err("the main window could not be built");
    });
  } else if (mode == "load-fail") {
    set_setup_hook(builder, [](AppHandle& app) -> common::Result<void> {
      auto b = new_webview_window(app, "broken", "file:///nonexistent-qim-page.html");
      if (auto r = build_webview_window(b); !r.ok()) return common::err(r.error());
      auto refused = new_webview_window(app, "refused", data_url("<p>refused-target</p>"));
      set_navigation_handler(refused, [](const url::Url&) { return false; });
      if (auto r = build_webview_window(refused); !r.ok()) return common::err(r.error());
      // The timer gets its own heap copy of the handle rather than the hook's reference. The
      // destroy notifier frees that copy when the source is removed.
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, 8,  // time for the failure to arrive on a loaded machine
          [](gpointer h) -> gboolean {
            // Destroying both windows ends the loop, so run_app returns and the child exits with
            // 4.
            for (auto label : {"broken", "refused"})
              if (auto w = get_webview_window(*static_cast<AppHandle*>(h), label))
                destroy_window(*w);
            return G_SOURCE_REMOVE;
          },
          new AppHandle(app), [](gpointer h) { delete static_cast<AppHandle*>(h); });
      return {};
    });
  } else if (mode == "throwing-handlers") {
    set_setup_hook(builder, [](AppHandle& app) -> common::Result<void> {
      for (std::string label : {"closed", "destroyed"}) {
        auto b = new_webview_window(app, label, "about:blank");
        // Throwing an int rather than a std::exception leads to the "unknown exception" text the
        // parent test expects. The second handler, added after it, must still run.
        on_window_event(b, [](const WindowEvent&) { throw 7; });
        on_window_event(b, [](const WindowEvent& e) {
          std::fprintf(stderr, "handler after it: %s %s\n", e.label.c_str(),
                       e.kind == WindowEventKind::CloseRequested ? "close" : "gone");
        });
        auto w = build_webview_window(b);
        if (!w.ok()) return common::err(w.error());
        if (label == "closed")
          close_window(w.value());
        else
          destroy_window(w.value());
      }
      // This is a fallback. If the windows' ends do not stop the loop within 10 s, the process
      // exits with 5 without cleanup, so the parent sees 5 instead of 4.
      g_timeout_add_seconds(
          10, [](gpointer) -> gboolean { std::_Exit(5); }, nullptr);
      return {};
    });
  } else if (mode == "restart") {
    // The first and the restarted instance get the same arguments, so both read the marker path
    // from argv[1]. Only the restarted one finds the file, which the first instance writes below.
    std::filesystem::path marker = argv[1];
    if (std::filesystem::exists(marker)) {
      // The restarted instance: report its arguments and end.
      json args = json::array();
      // The program's path in argv[0] is left out, so the list matches the arguments run_child was
      // given.
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      write_file(marker.parent_path() / "second", args.dump());
      return 0;
    }
    write_file(marker, "first");
    set_setup_hook(builder, [](AppHandle& app) -> common::Result<void> {
      auto b = new_webview_window(app, "main", "about:blank");
      if (auto r = build_webview_window(b); !r.ok()) return common::err(r.error());
      restart_app(app);
    });
  } else {
    return 2;
  }
  auto app = build_app(std::move(builder), test_context());
  if (!app.ok()) return 3;
  (void)run_app(std::move(app.value()));
  // run_app's result is ignored, and reaching here yields 4.
  return 4;
}
}  // namespace shell_test
