// The update banner in the real web engine: a page with a stub bridge fires the update events and
// reports what the banner did.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PageRun {
  std::string result;
  bool done = false;
};

void on_result(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
  auto* run = static_cast<PageRun*>(data);
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  char* s = jsc_value_to_string(v);
  run->result = s;
  g_free(s);
  run->done = true;
}

// Loads `html` in a real web view, waits for the text the page posts to "result", and hands the
// view to `inspect` before tearing it down.
std::string run_page(const std::string& html,
                     const std::function<void(WebKitWebView*)>& inspect = {}) {
  PageRun run;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(on_result), &run);
  webkit_user_content_manager_register_script_message_handler(ucm, "result");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 200);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "https://qim.test/app");
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!run.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(run.done) << "the page did not report within 20 s";
  if (run.done && inspect) inspect(WEBKIT_WEB_VIEW(view));
  gtk_widget_destroy(window);
  g_object_unref(ucm);
  return run.result;
}

std::string banner_text() {
  return read_file(QIM_PAGES_DIR "/update-banner.js");
}

TEST(UpdateBanner, FollowsTheUpdateEventsThroughTheDownload) {
  std::string banner = nlohmann::json(banner_text()).dump();
  std::string html = R"(<!doctype html><html><body><p>page</p><script>
window.__stub = {handlers: {}, listened: [], invoked: []};
window.script_bridge = {
  listen: function (n, h) { __stub.listened.push(n); (__stub.handlers[n] = __stub.handlers[n] || []).push(h);
                            return Promise.reject('not allowed'); },
  invoke: function (n) { __stub.invoked.push(n); return Promise.reject('refused'); }
};
window.__bannerText = )" +
                     banner + R"(;
window.__runBannerAgain = function () { (0, eval)(window.__bannerText); };
(0, eval)(window.__bannerText);
</script><script>)" + read_file(QIM_TESTS_DIR "/banner_page.js") +
                     "</script></body></html>";
  auto results = nlohmann::json::parse(run_page(html));
  ASSERT_GT(results.size(), 0u);
  for (const auto& r : results) {
    EXPECT_TRUE(r["ok"].get<bool>()) << r["name"] << ": " << r["detail"];
  }
}

TEST(UpdateBanner, WithoutABridgeSetsTheGuardAndLetsTheRestRun) {
  // Composed like the main window's init script: the part after the banner must still run.
  std::string script = "(function() {" + banner_text() + ";window.__after = true;})();";
  std::string html = "<!doctype html><html><body><script>" + script +
                     R"(</script><script>
window.webkit.messageHandlers.result.postMessage(JSON.stringify({
  guard: window.__qimUpdateBanner === true, after: window.__after === true,
  banner: document.getElementById('qim-update-banner') !== null }));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_TRUE(r["guard"].get<bool>());
  EXPECT_TRUE(r["after"].get<bool>());
  EXPECT_FALSE(r["banner"].get<bool>());
}

TEST(UpdateBanner, AThrowingBridgeDoesNotStopTheRest) {
  std::string script = "(function() {" + banner_text() + ";window.__after = true;})();";
  std::string html = R"(<!doctype html><html><body><script>
Object.defineProperty(window, 'script_bridge', {get: function () { return {get listen() { throw new Error('boom'); }}; }});
)" + script + R"(</script><script>
window.webkit.messageHandlers.result.postMessage(JSON.stringify({after: window.__after === true}));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_TRUE(r["after"].get<bool>());
}

// Renders the banner mid-download for the docs; QIM_BANNER_SNAPSHOT names the PNG to write.
TEST(UpdateBanner, RendersWhileDownloading) {
  const char* out = std::getenv("QIM_BANNER_SNAPSHOT");
  if (!out) GTEST_SKIP() << "set QIM_BANNER_SNAPSHOT=path.png to render the banner";
  std::string html = R"(<!doctype html><html><body style="margin:0;background:#07080c;
      color:#e0f2fe;font-family:system-ui,sans-serif"><h2 style="padding:24px">QIM</h2><script>
var h = {};
window.script_bridge = {listen: function (n, f) { h[n] = f; return Promise.resolve(); },
                        invoke: function () { return Promise.resolve(); }};
</script><script>)" + banner_text() +
                     R"(</script><script>
h['update-available']({payload: {version: '1.2.0', current_version: '0.1.39', notes: ''}});
document.getElementById('qim-update-banner').children[1].children[1].click();
h['update-progress']({payload: {percent: 55}});
setTimeout(function () { window.webkit.messageHandlers.result.postMessage('ready'); }, 600);
</script></body></html>)";
  run_page(html, [&](WebKitWebView* view) {
    struct Shot {
      cairo_surface_t* surface = nullptr;
      bool done = false;
    } shot;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* s = static_cast<Shot*>(data);
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          s->done = true;
        },
        &shot);
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!shot.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    ASSERT_NE(shot.surface, nullptr);
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, out), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);
  });
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
