// Building blocks shared by the manifest tables: the pair rule and manifest assembly.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "context/manifests.hpp"

namespace context::manifests_detail {

using Names = std::initializer_list<std::string_view>;

// "set_as_app_menu" -> "set-as-app-menu": how a command name becomes part of an identifier.
std::string dashed(std::string_view command);
std::string allow_id(std::string_view command);
std::string deny_id(std::string_view command);

PermissionRule rule(std::string identifier, CommandList commands);
void add_rule(PluginManifest& manifest, PermissionRule rule);
void add_group(PluginManifest& manifest, PermissionGroup group);
PermissionGroup default_group(std::vector<std::string> members);
std::vector<std::string> names(Names list);
std::vector<std::string> allow_ids(Names commands);

// The pair rule: "allow-<c>" allows exactly c and "deny-<c>" denies exactly c, for each command.
void add_pairs(PluginManifest& manifest, Names commands);

// A manifest of pairs only, whose default group holds the allow- permissions of
// `default_commands` in that order.
PluginManifest pair_manifest(Names commands, Names default_commands);

PluginManifest core_manifest();
PluginManifest core_app_manifest();
PluginManifest core_event_manifest();
PluginManifest core_image_manifest();
PluginManifest core_menu_manifest();
PluginManifest core_path_manifest();
PluginManifest core_resources_manifest();
PluginManifest core_tray_manifest();
PluginManifest core_webview_manifest();
PluginManifest core_window_manifest();
PluginManifest dialog_manifest();
PluginManifest fs_manifest();
PluginManifest notification_manifest();
PluginManifest updater_manifest();

}  // namespace context::manifests_detail
