// The file-system manifest: access permissions, directory scopes and directory groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "context/manifests.hpp"

namespace {

using context::PermissionGroup;
using context::PermissionRule;
using context::PluginManifest;
using Strings = std::vector<std::string>;

// All manifests are built once, and a copy of the "fs" entry is kept. at throws if that entry is
// missing.
const PluginManifest& fs() {
  static const PluginManifest m = context::build_plugin_manifests().at("fs");
  return m;
}

// Throws std::out_of_range for an unknown id, so the test fails instead of reading a default rule.
const PermissionRule& permission(const std::string& id) {
  return fs().permissions.at(id);
}

// Returns the key that follows key in the map's order, or "" when key is absent or last. The tests
// use it to pin down the sorted order of the ids.
template <class Map>
std::string next_key(const Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || ++it == map.end()) return "";
  return it->first;
}

bool contains(const Strings& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// value() throws when the rule has no scope allow list, so this helper suits scope permissions
// only.
Strings paths(const PermissionRule& r) {
  Strings out;
  for (const nlohmann::json& o : r.scope.allow.value()) out.push_back(o.at("path"));
  return out;
}

// Base directory words as the groups name them, app first; the scope words are the rest.
const Strings BASE_WORDS = {"app",      "appcache",  "appconfig", "appdata",  "applocaldata",
                            "applog",   "audio",     "cache",     "config",   "data",
                            "desktop",  "document",  "download",  "exe",      "font",
                            "home",     "localdata", "log",       "picture",  "public",
                            "resource", "runtime",   "temp",      "template", "video"};

// Gives the same result as the manifest's variable() for these lowercase words: "appdata" gives
// "$APPDATA".
std::string variable(const std::string& word) {
  std::string v = "$";
  for (char c : word) v += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v;
}

// Ids sort bytewise, and '-' comes before any letter. "scope-temp-recursive" precedes
// "scope-template" because its eleventh character is '-' where the other has 'l', and
// "scope-app-recursive" precedes "scope-appcache" the same way.
TEST(FsPermissions, MapOrderNeighbours) {
  const auto& p = fs().permissions;
  EXPECT_EQ(next_key(p, "allow-write-text-file"), "create-app-specific-dirs");
  EXPECT_EQ(next_key(p, "create-app-specific-dirs"), "deny-copy-file");
  EXPECT_EQ(next_key(p, "scope"), "scope-app");
  EXPECT_EQ(next_key(p, "scope-app-recursive"), "scope-appcache");
  EXPECT_EQ(next_key(p, "scope-temp-recursive"), "scope-template");
  EXPECT_EQ(next_key(p, "write-all"), "write-files");
}

// These permissions have no scope: both optionals must be unset, not holding an empty list. The
// deny twins of the widened pairs allow nothing and deny only their own command.
TEST(FsPermissions, AccessPermissionsOutsideThePairRule) {
  struct Case {
    std::string id;
    Strings allow;
  };
  for (const Case& c : {
           Case{"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
           Case{"read-app-specific-dirs-recursive",
                {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                 "read_text_file_lines_next", "exists", "scope-app-recursive"}},
           Case{"deny-read-text-file-lines", {}},
           Case{"deny-write-file", {}},
           Case{"deny-webview-data-linux", {}},
           Case{"deny-webview-data-windows", {}},
           Case{"scope", {}},
       }) {
    SCOPED_TRACE(c.id);
    const PermissionRule& r = permission(c.id);
    EXPECT_EQ(r.commands.allow, c.allow);
    EXPECT_FALSE(r.scope.allow) << "absent, not empty";
    EXPECT_FALSE(r.scope.deny) << "absent, not empty";
  }
  EXPECT_EQ(permission("deny-read-text-file-lines").commands.deny, Strings{"read_text_file_lines"});
  EXPECT_EQ(permission("deny-write-file").commands.deny, Strings{"write_file"});
  for (const std::string& id : Strings{"deny-webview-data-linux", "deny-webview-data-windows",
                                       "scope", "read-all", "write-all"})
    EXPECT_TRUE(permission(id).commands.deny.empty()) << id;

  // read-all includes watch and unwatch but not size, which read-meta grants.
  const Strings& read_all = permission("read-all").commands.allow;
  EXPECT_TRUE(contains(read_all, "watch") && contains(read_all, "unwatch"));
  EXPECT_FALSE(contains(read_all, "size"));
  const Strings& read_meta = permission("read-meta").commands.allow;
  EXPECT_TRUE(contains(read_meta, "size"));
  EXPECT_FALSE(contains(read_meta, "read_file"));
  // write-all must equal write-files with "mkdir" put in front.
  Strings write_all = permission("write-files").commands.allow;
  write_all.insert(write_all.begin(), "mkdir");
  EXPECT_EQ(permission("write-all").commands.allow, write_all);
  // Every command an access permission lists is a command of the group, except the two scope
  // identifiers that stand in the app-specific lists.
  for (const std::string& id :
       Strings{"read-all", "read-dirs", "read-files", "read-meta", "write-all", "write-files",
               "create-app-specific-dirs", "read-app-specific-dirs-recursive"})
    for (const std::string& c : permission(id).commands.allow) {
      // Turns a command into its deny id, for example read_text_file_lines_next into
      // deny-read-text-file-lines-next. That id exists only for commands of the pair rule.
      std::string dashed = c;
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      bool scope_name = c == "scope-app-index" || c == "scope-app-recursive";
      EXPECT_TRUE(scope_name ? fs().permissions.count(c) > 0
                             : fs().permissions.count("deny-" + dashed) > 0)
          << id << ": " << c;
    }
}

TEST(FsScopes, WorkedExamplesAndTheAppWord) {
  EXPECT_EQ(paths(permission("scope-appdata")), (Strings{"$APPDATA", "$APPDATA/*"}));
  EXPECT_EQ(paths(permission("scope-appdata-index")), (Strings{"$APPDATA"}));
  EXPECT_EQ(paths(permission("scope-appdata-recursive")), (Strings{"$APPDATA", "$APPDATA/**"}));
  EXPECT_EQ(paths(permission("scope-app")),
            (Strings{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                     "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths(permission("scope-app-index")),
            (Strings{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths(permission("scope-app-recursive")),
            (Strings{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                     "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
}

// 25 words × 3 kinds gives 75 ids beginning with "scope-", so no stray scope permission exists.
// Each per-word scope holds exactly the paths of its kind and no commands.
TEST(FsScopes, EveryDirectoryWordFollowsTheScopeRule) {
  std::size_t scope_permissions = 0;
  for (const auto& [id, r] : fs().permissions)
    if (id.rfind("scope-", 0) == 0) ++scope_permissions;
  EXPECT_EQ(scope_permissions, 75u);
  for (const std::string& word : BASE_WORDS) {
    // "app" spans five directories, so its paths are checked in WorkedExamplesAndTheAppWord
    // instead.
    if (word == "app") continue;
    SCOPED_TRACE(word);
    const std::string v = variable(word);
    struct Kind {
      std::string suffix;
      Strings paths;
    };
    for (const Kind& k :
         {Kind{"", {v, v + "/*"}}, Kind{"-index", {v}}, Kind{"-recursive", {v, v + "/**"}}}) {
      const PermissionRule& r = permission("scope-" + word + k.suffix);
      EXPECT_EQ(paths(r), k.paths);
      EXPECT_TRUE(r.commands.allow.empty() && r.commands.deny.empty());
    }
  }
}

// "deny-default" sorts after every "allow-" id, so it comes last. Word boundaries follow the same
// rule of '-' before letters, as in "allow-temp-write-recursive" before "allow-template-meta".
TEST(FsGroups, OrderAndTheDenyDefaultGroup) {
  const auto& g = fs().permission_groups;
  EXPECT_EQ(g.begin()->first, "allow-app-meta");
  EXPECT_EQ(g.rbegin()->first, "deny-default");
  EXPECT_EQ(next_key(g, "allow-app-write-recursive"), "allow-appcache-meta");
  EXPECT_EQ(next_key(g, "allow-temp-write-recursive"), "allow-template-meta");
  EXPECT_EQ(next_key(g, "allow-video-write-recursive"), "deny-default");

  const PermissionGroup& deny = g.at("deny-default");
  EXPECT_EQ(deny.members, (Strings{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // Expanding it adds nothing to what is allowed or denied.
  for (const std::string& m : deny.members) {
    const PermissionRule& r = permission(m);
    EXPECT_TRUE(r.commands.allow.empty() && r.commands.deny.empty() && !r.scope.allow);
  }
  EXPECT_EQ(
      fs().default_group->members,
      (Strings{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
}

// Every word, "app" included, has six groups. Each group holds exactly one access permission and
// one scope permission, and neither member is itself a group.
TEST(FsGroups, EveryDirectoryJoinsOneAccessWithOneScope) {
  const auto& g = fs().permission_groups;
  EXPECT_EQ(g.at("allow-appdata-meta").members, (Strings{"read-meta", "scope-appdata-index"}));
  EXPECT_EQ(g.at("allow-appdata-meta-recursive").members,
            (Strings{"read-meta", "scope-appdata-recursive"}));
  EXPECT_EQ(g.at("allow-appdata-read").members, (Strings{"read-all", "scope-appdata"}));
  EXPECT_EQ(g.at("allow-appdata-read-recursive").members,
            (Strings{"read-all", "scope-appdata-recursive"}));
  EXPECT_EQ(g.at("allow-appdata-write").members, (Strings{"write-all", "scope-appdata"}));
  EXPECT_EQ(g.at("allow-appdata-write-recursive").members,
            (Strings{"write-all", "scope-appdata-recursive"}));

  std::size_t directory_groups = 0;
  for (const std::string& word : BASE_WORDS) {
    struct Kind {
      std::string suffix, access, scope;
    };
    for (const Kind& k :
         {Kind{"-meta", "read-meta", "-index"}, Kind{"-meta-recursive", "read-meta", "-recursive"},
          Kind{"-read", "read-all", ""}, Kind{"-read-recursive", "read-all", "-recursive"},
          Kind{"-write", "write-all", ""}, Kind{"-write-recursive", "write-all", "-recursive"}}) {
      std::string id = "allow-" + word + k.suffix;
      ASSERT_TRUE(g.count(id)) << id;
      ++directory_groups;
      const Strings& members = g.at(id).members;
      EXPECT_EQ(members, (Strings{k.access, "scope-" + word + k.scope})) << id;
      // The access member carries commands and no scope; the scope member the reverse.
      for (const std::string& m : members) {
        EXPECT_EQ(g.count(m), 0u) << id << " holds a group";
        ASSERT_TRUE(fs().permissions.count(m)) << id << ": " << m;
      }
      // The first member must allow commands and have no scope; the second must carry scope paths.
      EXPECT_FALSE(permission(members[0]).commands.allow.empty());
      EXPECT_FALSE(permission(members[0]).scope.allow);
      EXPECT_TRUE(permission(members[1]).scope.allow);
    }
  }
  // 25 words × 6 kinds = 150 groups, and deny-default is the only other one.
  EXPECT_EQ(directory_groups, 150u);
  EXPECT_EQ(g.size(), directory_groups + 1);
}

}  // namespace
