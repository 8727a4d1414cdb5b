// The manifests of the dialog, notification and updater plugins.
#include <string>

#include "context/manifests_build.hpp"

namespace context::manifests_detail {

// The pair rule for message, open and save comes first. The loop then adds allow-ask,
// allow-confirm, deny-ask and deny-confirm, and each of these acts on "message" alone.
PluginManifest dialog_manifest() {
  PluginManifest m = pair_manifest({"message", "open", "save"}, {"message", "save", "open"});
  // "ask" and "confirm" are message dialogs: their permissions govern the message command.
  for (std::string_view kind : {"ask", "confirm"}) {
    add_rule(m, rule("allow-" + std::string(kind), {{"message"}, {}}));
    add_rule(m, rule("deny-" + std::string(kind), {{}, {"message"}}));
  }
  return m;
}

// Both lists hold the same 16 notification commands; the first is alphabetical.
PluginManifest notification_manifest() {
  return pair_manifest(
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
       "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
       "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
      {"is_permission_granted", "request_permission", "notify", "register_action_types",
       "register_listener", "cancel", "get_pending", "remove_active", "get_active",
       "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
       "permission_state"});
}

// Both lists hold the four updater commands; the second puts download_and_install last.
PluginManifest updater_manifest() {
  return pair_manifest({"check", "download", "download_and_install", "install"},
                       {"check", "download", "install", "download_and_install"});
}

}  // namespace context::manifests_detail
