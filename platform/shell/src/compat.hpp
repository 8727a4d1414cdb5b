// Every WebKitGTK version difference the shell meets, in one place.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the page bridge needs WebKitGTK 2.40 or later (script messages with reply)"
#endif

namespace shell::detail {

// Runs a script in the main frame's page world; the result is ignored.
inline void evaluate_script(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// The file in a web view's data folder that keeps its cookies.
inline constexpr const char* COOKIE_FILE = "cookies.sqlite";

// A web context with its own data and cache folder, or a private (ephemeral) one. The engine keeps
// cookies in memory only unless told where to store them, so a data folder gets a cookie database
// beside its other web data.
inline WebKitWebContext* new_web_context(const char* data_dir, bool ephemeral) {
  if (ephemeral) return webkit_web_context_new_ephemeral();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", data_dir, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gchar* cookies = g_build_filename(data_dir, COOKIE_FILE, nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// A handler that only scripts of `world` can post to.
inline gboolean register_reply_handler(WebKitUserContentManager* manager, const char* name,
                                       const char* world) {
  return webkit_user_content_manager_register_script_message_handler_with_reply(manager, name,
                                                                                world);
}
inline void unregister_reply_handler(WebKitUserContentManager* manager, const char* name,
                                     const char* world) {
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager, name, world);
}

}  // namespace shell::detail
