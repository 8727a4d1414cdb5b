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

// What a new web context takes on.
struct ContextSettings {
  // Shares of the data folder's volume an origin, and all origins, may keep; negative: the
  // engine's own.
  double origin_storage_ratio = -1;
  double total_storage_ratio = -1;
  guint memory_limit_mib = 0;  // 0: the engine's own
  bool sandbox = false;
};

// The share of a volume of `capacity` bytes that the engine turns into `bytes`: it takes the
// capacity in whole GiB, rounded up.
inline double storage_ratio(guint64 bytes, guint64 capacity) {
  const guint64 unit = guint64{1} << 30;
  const guint64 counted = (capacity + unit - 1) / unit * unit;
  return counted ? static_cast<double>(bytes) / static_cast<double>(counted) : -1;
}

// The programs the engine's sandbox runs, at the paths the engine runs them from.
inline constexpr const char* SANDBOX_LAUNCHER = "/usr/bin/bwrap";
inline constexpr const char* SANDBOX_BUS_PROXY = "/usr/bin/xdg-dbus-proxy";
// The namespaces the engine asks the launcher for (a web process's, the most).
inline constexpr const char* SANDBOX_NAMESPACES[] = {"--unshare-pid", "--unshare-uts",
                                                     "--unshare-ipc", "--unshare-net"};

// A web context with its own data and cache folder, or a private (ephemeral) one. The engine keeps
// cookies in memory only unless told where to store them, so a data folder gets a cookie database
// beside its other web data. The sandbox is set before the context starts any process.
inline WebKitWebContext* new_web_context(const char* data_dir, bool ephemeral,
                                         const ContextSettings& settings) {
  WebKitWebsiteDataManager* manager;
  if (ephemeral) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory",
        data_dir, "origin-storage-ratio", settings.origin_storage_ratio, "total-storage-ratio",
        settings.total_storage_ratio, nullptr));
    gchar* cookies = g_build_filename(data_dir, COOKIE_FILE, nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
  }
  WebKitMemoryPressureSettings* memory = nullptr;
  if (settings.memory_limit_mib) {
    // Looked at every second, the process ended once past the limit itself.
    memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, settings.memory_limit_mib);
    webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  }
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", memory, nullptr));
  if (memory) webkit_memory_pressure_settings_free(memory);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, settings.sandbox);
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
