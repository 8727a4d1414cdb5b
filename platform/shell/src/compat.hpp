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

// A web context with its own data and cache folder, or a private (ephemeral) one.
inline WebKitWebContext* new_web_context(const char* data_dir, bool ephemeral) {
  if (ephemeral) return webkit_web_context_new_ephemeral();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", data_dir, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

inline gboolean register_reply_handler(WebKitUserContentManager* manager, const char* name) {
  return webkit_user_content_manager_register_script_message_handler_with_reply(manager, name,
                                                                                nullptr);
}

}  // namespace shell::detail
