/*
 * Builds the permission manifests from a constant table that pairs each key with a builder
 * function. A static_assert ties that table to PLUGIN_MANIFEST_KEYS, so a missing, extra or
 * reordered builder stops compilation. The manifests_detail helpers give the builders their common
 * form: each command gets an "allow-" and a "deny-" rule, and the default group lists allow
 * identifiers.
 */
#include "context/manifests.hpp"

#include <utility>

#include "context/manifests_build.hpp"

namespace context {

namespace manifests_detail {

// Example: "set_as_app_menu" becomes "set-as-app-menu". Only '_' is replaced.
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

std::string allow_id(std::string_view command) {
  return "allow-" + dashed(command);
}
std::string deny_id(std::string_view command) {
  return "deny-" + dashed(command);
}

PermissionRule rule(std::string identifier, CommandList commands) {
  PermissionRule r;
  r.identifier = std::move(identifier);
  r.commands = std::move(commands);
  return r;
}

void add_rule(PluginManifest& manifest, PermissionRule rule) {
  // The key is copied first because the rule is moved in the same call. Argument evaluation order
  // is unspecified, so reading rule.identifier there could see a moved-from string.
  std::string key = rule.identifier;
  // A later rule with the same identifier replaces the earlier one.
  manifest.permissions.insert_or_assign(std::move(key), std::move(rule));
}

void add_group(PluginManifest& manifest, PermissionGroup group) {
  std::string key = group.identifier;
  manifest.permission_groups.insert_or_assign(std::move(key), std::move(group));
}

PermissionGroup default_group(std::vector<std::string> members) {
  // The group's identifier is "default" and its description is empty.
  return PermissionGroup{"default", "", std::move(members)};
}

std::vector<std::string> names(Names list) {
  return {list.begin(), list.end()};
}

std::vector<std::string> allow_ids(Names commands) {
  std::vector<std::string> out;
  for (std::string_view c : commands) out.push_back(allow_id(c));
  return out;
}

void add_pairs(PluginManifest& manifest, Names commands) {
  for (std::string_view c : commands) {
    // For "set_as_app_menu" this adds "allow-set-as-app-menu", allowing set_as_app_menu, and
    // "deny-set-as-app-menu", denying it. The command name inside the rule keeps its underscores.
    add_rule(manifest, rule(allow_id(c), {{std::string(c)}, {}}));
    add_rule(manifest, rule(deny_id(c), {{}, {std::string(c)}}));
  }
}

PluginManifest pair_manifest(Names commands, Names default_commands) {
  PluginManifest m;
  // The members come from default_commands alone, in their given order.
  m.default_group = default_group(allow_ids(default_commands));
  add_pairs(m, commands);
  return m;
}

}  // namespace manifests_detail

namespace {

using Builder = PluginManifest (*)();
struct ManifestSource {
  std::string_view key;
  Builder build;
};

namespace d = manifests_detail;
constexpr ManifestSource MANIFEST_SOURCES[] = {
    {"core", d::core_manifest},
    {"core:app", d::core_app_manifest},
    {"core:event", d::core_event_manifest},
    {"core:image", d::core_image_manifest},
    {"core:menu", d::core_menu_manifest},
    {"core:path", d::core_path_manifest},
    {"core:resources", d::core_resources_manifest},
    {"core:tray", d::core_tray_manifest},
    {"core:webview", d::core_webview_manifest},
    {"core:window", d::core_window_manifest},
    {"dialog", d::dialog_manifest},
    {"fs", d::fs_manifest},
    {"notification", d::notification_manifest},
    {"updater", d::updater_manifest},
};

// Runs at compile time. It compares the count, then each key by position.
constexpr bool sources_match_keys() {
  if (std::size(MANIFEST_SOURCES) != PLUGIN_MANIFEST_KEYS.size()) return false;
  for (std::size_t i = 0; i < PLUGIN_MANIFEST_KEYS.size(); ++i)
    if (MANIFEST_SOURCES[i].key != PLUGIN_MANIFEST_KEYS[i]) return false;
  return true;
}
static_assert(sources_match_keys(), "one builder per manifest key, in key order");

}  // namespace

ManifestMap build_plugin_manifests() {
  ManifestMap map;
  for (const ManifestSource& source : MANIFEST_SOURCES)
    map.insert_or_assign(std::string(source.key), source.build());
  return map;
}

}  // namespace context
