/*
 * Runs an HTML page in a real WebKit view inside a GTK window and spins the default main context
 * until the page posts a string to the "result" message handler. on_result copies that string into
 * a PageRun on run_page's stack and marks it done, which ends the wait. read_file supplies script
 * files for the pages.
 */
#include "updates/tests/page_view.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

namespace page_view {
namespace {

struct PageRun {
  std::string result;
  bool done = false;
};

// Each post overwrites the stored text, so the last post before the wait ends is the one kept.
void on_result(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
  auto* run = static_cast<PageRun*>(data);
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  char* s = jsc_value_to_string(v);
  run->result = s;
  g_free(s);
  run->done = true;
}

}  // namespace

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> run_page(const std::string& html,
                                    const std::function<void(WebKitWebView*)>& inspect) {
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
  // Waits up to 20 s; each blocking iteration lets the load, the scripts and the message signal
  // run.
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!run.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // `inspect` sees the view only after the page has posted, while the window is still alive.
  if (run.done && inspect) inspect(WEBKIT_WEB_VIEW(view));
  gtk_widget_destroy(window);
  g_object_unref(ucm);
  // A page that did not post in time gives nothing, even if it had partly run.
  if (!run.done) return std::nullopt;
  return run.result;
}

}  // namespace page_view
