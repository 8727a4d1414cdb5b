// The permission manifests compiled into the application context: which permissions exist for
// the shell's built-in command groups and the plugins. The access tables grant none of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace context {

struct CommandList {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Scope objects of one permission; an absent list differs from an empty one.
struct ScopeList {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct PermissionRule {
  std::string identifier;
  CommandList commands;
  ScopeList scope;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> target_platforms;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // permission or group identifiers, in their own order
};

// std::map over std::string orders keys by byte order, as the manifests require.
struct PluginManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionRule> permissions;
  std::map<std::string, PermissionGroup> permission_groups;
  std::optional<nlohmann::json> scope_schema;
};

using ManifestMap = std::map<std::string, PluginManifest>;

inline constexpr std::array<std::string_view, 14> PLUGIN_MANIFEST_KEYS = {
    "core",           "core:app",  "core:event",   "core:image",  "core:menu", "core:path",
    "core:resources", "core:tray", "core:webview", "core:window", "dialog",    "fs",
    "notification",   "updater"};

// The 14 manifests keyed by PLUGIN_MANIFEST_KEYS, built in key order.
ManifestMap build_plugin_manifests();

}  // namespace context
