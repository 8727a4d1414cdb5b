// What pages cannot take in real web views: memory past the bound (the process is ended and its
// window hears of it), context-menu items that would save a file or open a window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "state.hpp"
#include "webkit_support.hpp"

using namespace shell;
using namespace shell_test;

namespace {

// Standard error of this process goes to a file while it lives; text() gives what came.
struct StderrCapture {
  std::filesystem::path file = temp_folder("stderr") / "err";
  int saved = ::dup(2);
  StderrCapture() {
    std::fflush(stderr);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string text() {
    std::fflush(stderr);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::string out;
    if (!f) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
};

}  // namespace

// The page takes 8 MiB more every 20 ms and keeps it; the bound ends its web process well before
// it has taken 2 GiB.
TEST(WebProcess, APagePastItsMemoryBoundIsEndedAndItsWindowHearsIt) {
  ShellContext context = test_context();
  context.content_bounds.web_process_memory = std::uint64_t{256} << 20;
  std::vector<std::string> events;
  std::string err;
  {
    StderrCapture capture;
    SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
      auto b = new_webview_window(app, "hungry", data_url(R"(<script>
        var kept = [];
        var timer = setInterval(function() {
          var a = new Uint8Array(8 << 20);
          for (var i = 0; i < a.length; i += 4096) a[i] = 1;
          kept.push(a);
          if (kept.length >= 256) clearInterval(timer);
        }, 20);
      </script>)"));
      on_window_event(b, [&events, app](const WindowEvent& e) {
        events.push_back(e.kind == WindowEventKind::WebProcessEnded ? "ended"
                         : e.kind == WindowEventKind::Destroyed     ? "gone"
                                                                    : "close");
        if (e.kind == WindowEventKind::WebProcessEnded)
          if (auto w = get_webview_window(app, "hungry")) destroy_window(*w);
      });
      auto w = build_webview_window(b);
      if (!w.ok()) return common::err(w.error());
      return {};
    };
    run_test_app([](CommandRequest) { return false; }, setup, 60, {}, context);
    err = capture.text();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"ended", "gone"}));
  EXPECT_NE(err.find("shell: the web process of window hungry exceeded its memory limit\n"),
            std::string::npos)
      << err;
}

// Right clicks on a link around an image and inside an inner frame: the menu the engine makes
// keeps what copies or opens in place, and nothing that downloads or would open a window (media
// items of the kind go the same way), and no separator at an end or next to another.
TEST(ContextMenu, OffersNothingThatSavesOrOpensAWindow) {
  const std::string image =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8Bw"
      "HwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  const std::string fill = "position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;";
  struct Case {
    std::string name, body;
    std::set<WebKitContextMenuAction> kept;  // each must be there
  };
  const std::vector<Case> cases = {
      {"link and image",
       "<a href='https://example.org/next'><img style='" + fill + "' src='" + image + "'></a>",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}},
      {"inner frame",
       "<iframe style='" + fill + "' srcdoc='<p style=\"height:100vh\">framed</p>'></iframe>",
       {WEBKIT_CONTEXT_MENU_ACTION_RELOAD}},
  };
  const std::set<WebKitContextMenuAction> never = {
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The menu as it would be shown: seen after the shell's own handler, then not shown.
    std::vector<WebKitContextMenuAction> shown;
    std::vector<bool> separators;
    WebKitWebView* view = nullptr;
    CommandHandler handler = [&](CommandRequest req) {
      resolve_command(req, nlohmann::json(nullptr));
      click_middle(GTK_WIDGET(view), 3);
      return true;
    };
    SetupHook setup = [&](AppHandle& app) -> common::Result<void> {
      auto built = build_webview_window(new_webview_window(
          app, "menu",
          data_url("<body style='margin:0'>" + c.body +
                   "<script>onload = function() { __qimShell.invoke('loaded'); };</script>")));
      if (!built.ok()) return common::err(built.error());
      view = built.value().lease.lock()->view;
      struct Seen {
        std::vector<WebKitContextMenuAction>* actions;
        std::vector<bool>* separators;
        AppHandle app;
      };
      g_signal_connect_data(
          view, "context-menu",
          G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         Seen* seen) -> gboolean {
            for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
              auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
              seen->actions->push_back(webkit_context_menu_item_get_stock_action(item));
              seen->separators->push_back(webkit_context_menu_item_is_separator(item));
            }
            if (auto w = get_webview_window(seen->app, "menu")) destroy_window(*w);
            return TRUE;
          }),
          new Seen{&shown, &separators, app},
          [](gpointer seen, GClosure*) { delete static_cast<Seen*>(seen); }, GConnectFlags(0));
      return {};
    };
    run_test_app(handler, setup, 20);
    ASSERT_FALSE(shown.empty());
    for (auto action : shown) EXPECT_FALSE(never.count(action)) << "action " << action;
    for (auto action : c.kept)
      EXPECT_NE(std::find(shown.begin(), shown.end(), action), shown.end()) << "action " << action;
    EXPECT_FALSE(separators.front());
    EXPECT_FALSE(separators.back());
    for (size_t i = 1; i < separators.size(); ++i)
      EXPECT_FALSE(separators[i] && separators[i - 1]) << "two separators at " << i;
  }
}
