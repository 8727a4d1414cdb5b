// Renders the update banner mid-download (the update button at 55 %) in the real web engine and
// writes the view as a PNG: docs/update-banner.png.
//   update_banner_snapshot OUT.png
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "updates/tests/page_view.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // gtk_init has already removed the toolkit's own options from argv, so exactly one argument, the
  // output path, remains.
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_banner_snapshot OUT.png\n");
    return 2;
  }
  const std::string out = argv[1];
  // The stub bridge keeps each listened handler in `h` by event name, so the last script can call
  // them directly. The second child of the banner's second child is clicked before the 55 %
  // progress event. The "ready" post is delayed 600 ms, so the view is not captured before then.
  std::string html = R"(<!doctype html><html><body style="margin:0;background:#07080c;
      color:#e0f2fe;font-family:system-ui,sans-serif"><h2 style="padding:24px">QIM</h2><script>
var h = {};
window.__qimShellGlobal = {listen: function (n, f) { h[n] = f; return Promise.resolve(); },
                            invoke: function () { return Promise.resolve(); }};
</script><script>)" + page_view::read_file(QIM_PAGES_DIR "/update-banner.js") +
                     R"(</script><script>
h['update-available']({payload: {version: '1.2.0', current_version: '0.1.39', notes: ''}});
document.getElementById('qim-update-banner').children[1].children[1].click();
h['update-progress']({payload: {percent: 55}});
setTimeout(function () { window.webkit.messageHandlers.result.postMessage('ready'); }, 600);
</script></body></html>)";
  // Starts as a failure status, so a snapshot that never arrives, or arrives empty, is reported at
  // the check below.
  cairo_status_t written = CAIRO_STATUS_NULL_POINTER;
  auto ready = page_view::run_page(html, [&](WebKitWebView* view) {
    // The callback writes through a pointer to this stack object, and the loop below keeps this
    // frame running while it waits.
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
    // The snapshot is asynchronous; the main context is iterated for up to 10 s until the callback
    // sets `done`.
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!shot.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    // A null surface leaves `written` at its failure status.
    if (!shot.surface) return;
    written = cairo_surface_write_to_png(shot.surface, out.c_str());
    cairo_surface_destroy(shot.surface);
  });
  if (!ready) {
    std::fprintf(stderr, "update_banner_snapshot: the page did not get ready within 20 s\n");
    return 1;
  }
  if (written != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "update_banner_snapshot: no snapshot written to %s: %s\n", out.c_str(),
                 cairo_status_to_string(written));
    return 1;
  }
  std::printf("%s\n", out.c_str());
  return 0;
}
