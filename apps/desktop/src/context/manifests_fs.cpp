// The file-system plugin's manifest: command pairs, access permissions, directory scopes and
// the groups that join one access permission with one directory scope.
#include <optional>
#include <string>
#include <vector>

#include "context/manifests_build.hpp"

namespace context::manifests_detail {

namespace {

// These are the 27 commands, in alphabetical order, that fs_manifest turns into an allow
// permission and a deny permission each.
const Names FS_COMMANDS = {"copy_file",
                           "create",
                           "exists",
                           "fstat",
                           "ftruncate",
                           "lstat",
                           "mkdir",
                           "open",
                           "read",
                           "read_dir",
                           "read_file",
                           "read_text_file",
                           "read_text_file_lines",
                           "read_text_file_lines_next",
                           "remove",
                           "rename",
                           "seek",
                           "size",
                           "start_accessing_security_scoped_resource",
                           "stat",
                           "stop_accessing_security_scoped_resource",
                           "truncate",
                           "unwatch",
                           "watch",
                           "write",
                           "write_file",
                           "write_text_file"};

// Allow sides of pairs that grant more than their own command; their deny twins keep the rule.
struct WiderAllow {
  std::string_view command;
  // This list replaces the pair's allow list rather than extending it, so each entry repeats its
  // own command first.
  Names allows;
};
const WiderAllow WIDER_ALLOWS[] = {
    {"read_text_file_lines", {"read_text_file_lines", "read_text_file_lines_next"}},
    {"write_file", {"write_file", "open", "write"}},
};

// A permission id with the commands it allows. An empty list gives a permission that allows no
// command.
struct NamedList {
  std::string_view identifier;
  Names commands;
};

// Permissions outside the pair rule without scope objects. Two lists name the scope permissions
// "scope-app-index" and "scope-app-recursive" where commands stand; nothing runs these lists, so
// they are kept exactly as they are.
const NamedList ACCESS_PERMISSIONS[] = {
    {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
    {"deny-webview-data-linux", {}},
    {"deny-webview-data-windows", {}},
    {"read-all",
     {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
    {"read-app-specific-dirs-recursive",
     {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "exists", "scope-app-recursive"}},
    {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
    {"read-files",
     {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
    {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
    {"scope", {}},
    {"write-all",
     {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
      "write_file", "write_text_file"}},
    {"write-files",
     {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
      "write_text_file"}},
};

// Directory words in key order; each names the variable "$" + the word in capitals.
const Names DIRECTORY_WORDS = {"appcache",  "appconfig", "appdata",  "applocaldata", "applog",
                               "audio",     "cache",     "config",   "data",         "desktop",
                               "document",  "download",  "exe",      "font",         "home",
                               "localdata", "log",       "picture",  "public",       "resource",
                               "runtime",   "temp",      "template", "video"};

// "app" spans the application's own directories, in this order (not key order).
const Names APP_DIRECTORY_WORDS = {"appconfig", "appdata", "applocaldata", "appcache", "applog"};

// One of the three scope shapes made for each directory word. When tail is absent, the scope holds
// only the bare variable.
struct ScopeKind {
  std::string_view suffix;               // appended to "scope-<word>"
  std::optional<std::string_view> tail;  // pattern after each variable, besides the bare variable
};
constexpr ScopeKind SCOPE_KINDS[] = {{"", "/*"}, {"-index", std::nullopt}, {"-recursive", "/**"}};

// One of six groups made per directory word. It pairs an access permission from ACCESS_PERMISSIONS
// with one scope from SCOPE_KINDS, so scope_suffix has to be one of the SCOPE_KINDS suffixes for
// the member id to exist.
struct GroupKind {
  std::string_view suffix;  // appended to "allow-<word>"
  std::string_view access;
  std::string_view scope_suffix;
};
constexpr GroupKind GROUP_KINDS[] = {
    {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
};

// Only ASCII a–z are raised to capitals and every other character is kept, so "applocaldata"
// becomes "$APPLOCALDATA".
std::string variable(std::string_view word) {
  std::string v = "$";
  for (char c : word) v += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return v;
}

nlohmann::json path_object(std::string path) {
  nlohmann::json object = nlohmann::json::object();
  object["path"] = std::move(path);
  return object;
}

// Adds the three scope permissions for word. Each one lists, for every directory in order, the
// bare variable and then, if the kind has a tail, the variable plus that tail. For word "app" with
// five directories, "scope-app" gets ten paths in APP_DIRECTORY_WORDS order.
void add_scopes(PluginManifest& m, std::string_view word, Names directories) {
  for (const ScopeKind& kind : SCOPE_KINDS) {
    std::vector<nlohmann::json> allow;
    for (std::string_view dir : directories) {
      allow.push_back(path_object(variable(dir)));
      if (kind.tail) allow.push_back(path_object(variable(dir) + std::string(*kind.tail)));
    }
    // The rule is created with empty command lists, and its paths are then put into scope.allow.
    PermissionRule r = rule("scope-" + std::string(word) + std::string(kind.suffix), {});
    r.scope.allow = std::move(allow);
    add_rule(m, std::move(r));
  }
}

// Adds the six "allow-<word>…" groups. For example, "allow-appdata-meta" joins read-meta with
// scope-appdata-index, and "allow-appdata-write-recursive" joins write-all with
// scope-appdata-recursive.
void add_directory_groups(PluginManifest& m, std::string_view word) {
  for (const GroupKind& kind : GROUP_KINDS) {
    std::string id = "allow-" + std::string(word) + std::string(kind.suffix);
    std::string scope = "scope-" + std::string(word) + std::string(kind.scope_suffix);
    add_group(m, PermissionGroup{id, "", {std::string(kind.access), scope}});
  }
}

}  // namespace

// Works in stages: a pair for each command, then the access permissions, then scopes for "app" and
// each directory word, then directory groups and deny-default. With 25 words this yields 75 scope
// permissions (25 × 3) and 151 groups (25 × 6, plus deny-default).
PluginManifest fs_manifest() {
  PluginManifest m;
  m.default_group = default_group(
      {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});

  for (std::string_view c : FS_COMMANDS) {
    std::vector<std::string> allows{std::string(c)};
    // Only the allow side is widened. The deny rule below still names c alone, so the allow
    // permission for write_file also covers open and write, while its deny twin denies write_file
    // only.
    for (const WiderAllow& wider : WIDER_ALLOWS)
      if (wider.command == c) allows = names(wider.allows);
    add_rule(m, rule(allow_id(c), {std::move(allows), {}}));
    add_rule(m, rule(deny_id(c), {{}, {std::string(c)}}));
  }
  // These are added exactly as listed, with an empty deny side and no check that the entries are
  // commands. The "scope-app-…" entries therefore pass through as command names.
  for (const NamedList& p : ACCESS_PERMISSIONS)
    add_rule(m, rule(std::string(p.identifier), {names(p.commands), {}}));

  // "app" is handled first and covers five directories at once. Every other word gets scopes over
  // its own single directory.
  add_scopes(m, "app", APP_DIRECTORY_WORDS);
  for (std::string_view word : DIRECTORY_WORDS) add_scopes(m, word, {word});

  add_directory_groups(m, "app");
  for (std::string_view word : DIRECTORY_WORDS) add_directory_groups(m, word);
  // Joins the two webview-data permissions, which allow and deny no command in this file. The
  // default group set at the start names this group.
  add_group(m, PermissionGroup{
                   "deny-default", "", {"deny-webview-data-linux", "deny-webview-data-windows"}});
  return m;
}

}  // namespace context::manifests_detail
