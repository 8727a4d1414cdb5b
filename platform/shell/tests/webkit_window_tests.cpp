// Windows: operations from a worker in call order, events, labels, data folders, X properties,
// and the process paths (fatal setup, restart).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "webkit_support.hpp"

using nlohmann::json;
using namespace shell;
using namespace shell_test;

namespace {
bool toplevel_visible(const std::string& title) {
  bool visible = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (const char* t = gtk_window_get_title(GTK_WINDOW(l->data)); t && title == t)
      visible = gtk_widget_get_visible(GTK_WIDGET(l->data));
  g_list_free(all);
  return visible;
}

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

TEST(Windows, OperationsFromAWorkerRunInCallOrder) {
  std::vector<std::string> events;
  json order;
  bool shown_when_loaded = false;
  std::promise<void> first_page, second_page;
  std::thread worker;
  std::vector<std::string> worker_notes;

  CommandHandler handler = [&](CommandRequest req) {
    if (req.name == "order") order = std::get<json>(req.payload);
    if (req.name == "first-page") first_page.set_value();
    if (req.name == "second-page") {
      shown_when_loaded = toplevel_visible("ops-a");
      second_page.set_value();
    }
    resolve_command(req, json(nullptr));
    return true;
  };
  SetupHook setup = [&](App& app) -> common::Result<void> {
    auto b = new_webview_window(
        app, "a", data_url("<script>window.log = []; __qimShell.invoke('first-page');</script>"));
    set_window_title(b, "ops-a");
    set_window_visible(b, false);
    on_window_event(b, [&](const WindowEvent& e) {
      events.push_back(e.label + (e.kind == WindowEventKind::CloseRequested ? ":close" : ":gone"));
    });
    auto a = build_webview_window(std::move(b));
    if (!a.ok()) return common::err(a.error());
    AppHandle handle = app_handle(app);
    worker = std::thread([&, handle] {
      auto w = get_webview_window(handle, "a");
      if (!w) return worker_notes.push_back("no window a");
      first_page.get_future().wait();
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

      second_page.get_future().wait();
      close_window(*w);
      close_window(*w);  // already closing: nothing more
    });
    return {};
  };
  run_test_app(handler, setup);
  worker.join();

  json expected = json::array();
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(shown_when_loaded);
  EXPECT_EQ(worker_notes, (std::vector<std::string>{"a window labelled \"b\" already exists"}));
  // Each b ends without a close request (the late handler of the second one learns of it too); a
  // ends with its close request, then its destruction.
  EXPECT_EQ(events, (std::vector<std::string>{"b:gone", "b:gone", "b:gone", "a:close", "a:gone"}));
}

TEST(Windows, DataFolderIsCreatedWithItsParentsOrTheBuildFails) {
  auto dir = temp_folder("data");
  write_file(dir / "file", "x");
  std::string failed;
  SetupHook setup = [&](App& app) -> common::Result<void> {
    auto bad = new_webview_window(app, "bad", "about:blank");
    set_data_directory(bad, (dir / "file" / "sub").string());
    auto r = build_webview_window(bad);
    if (!r.ok()) failed = r.error();
    EXPECT_FALSE(get_webview_window(app_handle(app), "bad"));

    auto good = new_webview_window(app, "good", "about:blank");
    set_data_directory(good, (dir / "a" / "b" / "c").string());
    auto w = build_webview_window(good);
    if (!w.ok()) return common::err(w.error());
    close_window(w.value());
    return {};
  };
  run_test_app([](CommandRequest) { return false; }, setup);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
  EXPECT_EQ(
      failed.rfind("cannot create the web view data folder " + (dir / "file" / "sub").string(), 0),
      0u)
      << failed;
}

TEST(Windows, PropertiesReachTheXServer) {
  std::string splash, main;
  CommandHandler handler = [&](CommandRequest req) {
    // Both pages have loaded: read what the X server holds, then end.
    if (req.name == "ready" && req.webview_label == "main") {
      splash = xprop("shell-test-splash", "_NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
      splash += lines_matching(xprop("shell-test-splash", "_NET_WM_ICON"), "_NET_WM_ICON");
      main = xprop("shell-test-main", "_NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
      for (auto label : {"splash", "main"})
        if (auto w = get_webview_window(req.app, label)) close_window(*w);
    }
    resolve_command(req, json(nullptr));
    return true;
  };
  SetupHook setup = [](App& app) -> common::Result<void> {
    auto s = new_webview_window(app, "splash", data_url("<p>splash</p>"));
    set_window_title(s, "shell-test-splash");
    set_window_inner_size(s, 400, 280);
    set_window_resizable(s, false);
    set_window_decorations(s, false);
    set_window_always_on_top(s, true);
    set_window_skip_taskbar(s, true);
    center_window(s);
    if (auto r = build_webview_window(s); !r.ok()) return common::err(r.error());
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
  EXPECT_NE(splash.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << splash;
  EXPECT_NE(splash.find("program specified minimum size: 400 by 280"), std::string::npos) << splash;
  EXPECT_NE(splash.find("program specified maximum size: 400 by 280"), std::string::npos) << splash;
  EXPECT_NE(splash.find("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)"), std::string::npos) << splash;
  EXPECT_EQ(main.find("_NET_WM_STATE_ABOVE"), std::string::npos) << main;
  EXPECT_EQ(main.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << main;
  EXPECT_EQ(main.find("maximum size"), std::string::npos) << main;
  EXPECT_EQ(main.find("= 0x2, 0x0, 0x0"), std::string::npos) << main;
}

TEST(Process, SetupFailureEndsTheProcessWith101) {
  auto r = run_child("setup-fail", {});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("Failed to setup app: the main window could not be built\n"),
            std::string::npos)
      << r.err;
}

TEST(Process, RestartStartsTheSameProgramWithTheSameArguments) {
  auto dir = temp_folder("restart");
  auto marker = dir / "marker";
  auto r = run_child("restart", {marker.string(), "two words", "--flag", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string second;
  for (int i = 0; i < 100 && second.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(dir / "second");
    std::getline(in, second, '\0');
  }
  EXPECT_EQ(second, json::array({marker.string(), "two words", "--flag", ""}).dump());
}

namespace shell_test {
int child_main(const std::string& mode, int argc, char** argv) {
  auto builder = new_app_builder();
  if (mode == "setup-fail") {
    set_setup_hook(builder, [](App& app) -> common::Result<void> {
      auto b = new_webview_window(app, "splash", "about:blank");
      if (auto r = build_webview_window(b); !r.ok()) return common::err(r.error());
      return common::err("the main window could not be built");
    });
  } else if (mode == "restart") {
    std::filesystem::path marker = argv[1];
    if (std::filesystem::exists(marker)) {
      // The restarted instance: report its arguments and end.
      json args = json::array();
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      write_file(marker.parent_path() / "second", args.dump());
      return 0;
    }
    write_file(marker, "first");
    set_setup_hook(builder, [](App& app) -> common::Result<void> {
      auto b = new_webview_window(app, "main", "about:blank");
      if (auto r = build_webview_window(b); !r.ok()) return common::err(r.error());
      restart_app(app_handle(app));
    });
  } else {
    return 2;
  }
  auto app = build_app(std::move(builder), test_context());
  if (!app.ok()) return 3;
  (void)run_app(std::move(app.value()));
  return 4;
}
}  // namespace shell_test
