/*
 * Decides whether one page call may run. Two maps keyed by command hold the grants: a deny entry
 * for the command refuses the call whatever its grants say. Otherwise the call needs at least one
 * allow grant whose window or web view label pattern and whose origin rule both fit the call.
 * glob_match does the pattern test, resolve_access gathers the fitting grants, and page_call_check
 * adds the exemptions before turning a refusal into text.
 */
#include "context/access.hpp"

#include <algorithm>

namespace context {

// Example: pattern "a*c" and text "abbc" match. The '*' records star=1 and mark=1. Each mismatch
// on 'b' restarts just after the star with mark moved one step. The final 'c' then matches,
// leaving p at the pattern's end.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

bool grant_matches(const AccessGrant& g, const AccessCall& call) {
  // The label side passes when either the window label or the web view label fits.
  bool label = any_match(g.windows, call.window_label) || any_match(g.webviews, call.webview_label);
  // Local pages are judged only by the grant's local_origin flag, and remote pages only by their
  // origin against the remote patterns.
  bool origin = call.local ? g.local_origin : any_match(g.remotes, call.origin);
  return label && origin;
}

}  // namespace

AccessAuthority assemble_context(ManifestMap manifests, AccessTables tables) {
  AccessAuthority a;
  a.manifests = std::move(manifests);
  a.allowed_commands = std::move(tables.allowed_commands);
  a.denied_commands = std::move(tables.denied_commands);
  a.command_scopes = std::move(tables.command_scopes);
  a.global_scopes = std::move(tables.global_scopes);
  // Gives each command scope an empty value store. The global store starts empty.
  for (const auto& [id, scope] : a.command_scopes) a.command_scope_cache[id] = {};
  a.has_app_manifest = tables.has_app_manifest;
  return a;
}

std::optional<std::vector<AccessGrant>> resolve_access(const AccessAuthority& authority,
                                                       const AccessCall& call) {
  // Any denial entry for the command refuses it outright, before grants or labels are looked at.
  if (authority.denied_commands.count(call.command)) return std::nullopt;
  auto it = authority.allowed_commands.find(call.command);
  if (it == authority.allowed_commands.end()) return std::nullopt;
  std::vector<AccessGrant> hits;
  for (const auto& g : it->second)
    if (grant_matches(g, call)) hits.push_back(g);
  // An allow entry whose grants all fail to fit counts as no access, so a returned vector is never
  // empty.
  if (hits.empty()) return std::nullopt;
  return hits;
}

std::optional<std::string> page_call_check(const AccessAuthority& authority, const AccessCall& call,
                                           std::string_view channel_fetch_command) {
  // A command starting with "plugin:" is always checked. Other commands are checked only when an
  // app manifest exists and pass unchecked without one.
  bool plugin_call = call.command.rfind("plugin:", 0) == 0;
  if (!plugin_call && !authority.has_app_manifest) return std::nullopt;
  // The channel fetch passes even when the tables hold no entry for it.
  if (call.command == channel_fetch_command) return std::nullopt;
  if (resolve_access(authority, call)) return std::nullopt;
  return "Command " + call.command + " not allowed by ACL";
}

}  // namespace context
