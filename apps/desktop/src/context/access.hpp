// Access control of the shell's own command groups and plugin commands: the resolved access
// tables, the authority built from them and the manifests, and the check of one page call.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/manifests.hpp"

namespace context {

// One grant (or denial) of a command: for which windows, web views and origins it holds.
// Label and address patterns are globs where "*" stands for any run of characters.
struct AccessGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_origin = false;         // the program's own pages
  std::vector<std::string> remotes;  // remote address patterns
  std::optional<std::string> scope_id;
};

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct AccessTables {
  std::map<std::string, std::vector<AccessGrant>> allowed_commands;
  std::map<std::string, std::vector<AccessGrant>> denied_commands;
  std::map<std::string, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  bool has_app_manifest = false;
};

using ScopeValueStore = std::map<std::string, nlohmann::json>;

struct AccessAuthority {
  ManifestMap manifests;
  std::map<std::string, std::vector<AccessGrant>> allowed_commands;
  std::map<std::string, std::vector<AccessGrant>> denied_commands;
  std::map<std::string, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  std::map<std::string, ScopeValueStore> command_scope_cache;
  ScopeValueStore global_scope_cache;
  bool has_app_manifest = false;
};

// One page call as the check sees it. `origin` is the page's origin ("null" for data: pages);
// `local` tells whether the page is one the shell serves itself.
struct AccessCall {
  std::string command;
  std::string window_label;
  std::string webview_label;
  std::string origin;
  bool local = false;
};

AccessAuthority assemble_context(ManifestMap manifests, AccessTables tables);

// Nothing for no access, else the matching grants (never empty).
std::optional<std::vector<AccessGrant>> resolve_access(const AccessAuthority& authority,
                                                       const AccessCall& call);

// The refusal text for a call the tables do not allow, or nothing when it may go on.
// `channel_fetch_command` is the shell's own channel-data fetch, which always passes. Reads the
// authority and changes nothing, its scope caches included.
std::optional<std::string> page_call_check(const AccessAuthority& authority, const AccessCall& call,
                                           std::string_view channel_fetch_command);

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace context
