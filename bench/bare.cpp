// The engine floor the client is measured against: one GTK window (400x280 unless a size is
// given) with a web view on the address given, and a script message handler "bench" that
// answers every message with the version, as the client's bridge answers `get_version`.
//   bench_bare URL [WIDTHxHEIGHT] [--crossing]
// --crossing: the page's own world cannot post. It hands each call to a script world of the
// program's over a detached element's DOM event; that world alone holds the handler, posts with
// reply and hands the answer back the same way, as the client's bridge crosses. The page calls
// `__benchCrossing(name)`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* WORLD = "bench-world";

// Runs in WORLD: takes the channel the page half offers, posts each call and answers it.
constexpr const char* WORLD_HALF = R"JS((function () {
  var handler = window.webkit.messageHandlers.bench, channel = null;
  document.addEventListener('bench-hello', function (event) {
    if (channel || !event.relatedTarget) return;
    channel = event.relatedTarget;
    channel.addEventListener('bench-call', function (call) {
      handler.postMessage(call.detail).then(function (reply) {
        channel.dispatchEvent(new CustomEvent('bench-answer', {detail: reply}));
      });
    });
  }, true);
  document.dispatchEvent(new Event('bench-ready'));
})();)JS";

// Runs in the page's world: sequential calls, so the answers come in the order of the calls.
constexpr const char* PAGE_HALF = R"JS((function () {
  var channel = document.createElement('span'), waiting = [];
  channel.addEventListener('bench-answer', function (event) { waiting.shift()(event.detail); });
  function hello() {
    document.dispatchEvent(new FocusEvent('bench-hello', {relatedTarget: channel}));
  }
  document.addEventListener('bench-ready', hello, true);
  hello();
  window.__benchCrossing = function (name) {
    return new Promise(function (resolve) {
      waiting.push(resolve);
      channel.dispatchEvent(new CustomEvent('bench-call', {detail: name}));
    });
  };
})();)JS";

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "0.1.39");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool crossing = argc > 1 && std::strcmp(argv[argc - 1], "--crossing") == 0;
  if (crossing) --argc;
  int width = 400, height = 280;
  if ((argc != 2 && argc != 3) ||
      (argc == 3 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2)) {
    g_printerr("usage: bench_bare URL [WIDTHxHEIGHT] [--crossing]\n");
    return 2;
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(answer),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, "bench", crossing ? WORLD : nullptr);
  if (crossing) {
    add_script(manager, WORLD_HALF, WORLD);
    add_script(manager, PAGE_HALF, nullptr);
  }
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
