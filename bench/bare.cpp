// The engine floor the client is measured against: one GTK window (400x280 unless a size is
// given) with a web view on the address given, and a script message handler "bench" that
// answers every message with the version, as the client's bridge answers `get_version`.
//   bench_bare URL [WIDTHxHEIGHT]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "0.1.39");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = 400, height = 280;
  if ((argc != 2 && argc != 3) ||
      (argc == 3 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2)) {
    g_printerr("usage: bench_bare URL [WIDTHxHEIGHT]\n");
    return 2;
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(answer),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // The web view owns the manager from here on.
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
