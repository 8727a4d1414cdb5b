// The manifests of the shell's built-in command groups, all under the pair rule.
#include <string>

#include "context/manifests_build.hpp"

namespace context::manifests_detail {

namespace {
// The command that reports the window shell's version is named after our shell.
constexpr std::string_view SHELL_VERSION_COMMAND = "qim_shell_version";
}  // namespace

// Builds a manifest with no command pairs of its own. It has only a default group, whose members
// name the default groups of nine core manifests by their qualified names.
PluginManifest core_manifest() {
  // Only the default groups of the other core manifests, by qualified name.
  PluginManifest m;
  // Each key gains ":default", so "core:path" becomes "core:path:default". The members keep the
  // order of this list.
  std::vector<std::string> members;
  for (std::string_view key : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                               "core:image", "core:resources", "core:menu", "core:tray"})
    members.push_back(std::string(key) + ":default");
  m.default_group = default_group(std::move(members));
  return m;
}

// Each pair_manifest call in this file gets the commands in alphabetical order first and then a
// second list in an order of its own. Here the second list names seven of the fourteen commands,
// and SHELL_VERSION_COMMAND appears in both lists like the literal names.
PluginManifest core_app_manifest() {
  return pair_manifest(
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
       "set_app_theme", "set_dock_visibility", "version", SHELL_VERSION_COMMAND},
      {"version", "name", SHELL_VERSION_COMMAND, "identifier", "bundle_type", "register_listener",
       "remove_listener"});
}

// Both lists hold the same four event commands, in different orders.
PluginManifest core_event_manifest() {
  return pair_manifest({"emit", "emit_to", "listen", "unlisten"},
                       {"listen", "unlisten", "emit", "emit_to"});
}

// Both lists name the same five image commands.
PluginManifest core_image_manifest() {
  return pair_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                       {"new", "from_bytes", "from_path", "rgba", "size"});
}

// Both lists hold the same 22 menu commands. The first is alphabetical and the second follows its
// own order, so a new command has to be placed in each list separately.
PluginManifest core_menu_manifest() {
  return pair_manifest({"append",
                        "create_default",
                        "get",
                        "insert",
                        "is_checked",
                        "is_enabled",
                        "items",
                        "new",
                        "popup",
                        "prepend",
                        "remove",
                        "remove_at",
                        "set_accelerator",
                        "set_as_app_menu",
                        "set_as_help_menu_for_nsapp",
                        "set_as_window_menu",
                        "set_as_windows_menu_for_nsapp",
                        "set_checked",
                        "set_enabled",
                        "set_icon",
                        "set_text",
                        "text"},
                       {"new",
                        "append",
                        "prepend",
                        "insert",
                        "remove",
                        "remove_at",
                        "items",
                        "get",
                        "popup",
                        "create_default",
                        "set_as_app_menu",
                        "set_as_window_menu",
                        "text",
                        "set_text",
                        "is_enabled",
                        "set_enabled",
                        "set_accelerator",
                        "set_as_windows_menu_for_nsapp",
                        "set_as_help_menu_for_nsapp",
                        "is_checked",
                        "set_checked",
                        "set_icon"});
}

// The same eight path commands appear in both lists; the second starts with resolve_directory.
PluginManifest core_path_manifest() {
  return pair_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                        "resolve", "resolve_directory"},
                       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                        "basename", "is_absolute"});
}

// The smallest manifest here: the single command "close" in both lists.
PluginManifest core_resources_manifest() {
  return pair_manifest({"close"}, {"close"});
}

// Both lists hold the same eleven tray commands, the second beginning with new, get_by_id and
// remove_by_id.
PluginManifest core_tray_manifest() {
  return pair_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
       "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
       "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
}

// Unlike most manifests in this file, the second list is not a reordering of the first. It names
// only four of the eighteen webview commands.
PluginManifest core_webview_manifest() {
  return pair_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
       "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
}

}  // namespace context::manifests_detail
