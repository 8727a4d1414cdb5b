// The 14 permission manifests: their counts, orders, the rules they are built from and the
// entries that break those rules on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/access.hpp"
#include "context/manifests.hpp"

namespace {

using context::ManifestMap;
using context::PermissionGroup;
using context::PermissionRule;
using context::PluginManifest;
using Strings = std::vector<std::string>;

// A function-local static, built on the first call and then shared by every test, so all tests
// read the same map and it is built only once.
const ManifestMap& manifests() {
  static const ManifestMap map = context::build_plugin_manifests();
  return map;
}

// at() throws std::out_of_range on an unknown key, which gtest reports as a failed test rather
// than reading past the map.
const PluginManifest& manifest(const std::string& key) {
  return manifests().at(key);
}

const PermissionRule& permission(const std::string& key, const std::string& id) {
  return manifest(key).permissions.at(id);
}

// Returns the keys in the map's own iteration order; the tests compare that order with byte order.
template <class Map>
Strings keys_of(const Map& map) {
  Strings out;
  for (const auto& [k, v] : map) out.push_back(k);
  return out;
}

// The key that follows `key` in map order, or "" at the end.
template <class Map>
std::string next_key(const Map& map, const std::string& key) {
  // Example: next_key(manifests(), "core:window") gives "dialog"; a key that is absent and the
  // last key both give "".
  auto it = map.find(key);
  if (it == map.end() || ++it == map.end()) return "";
  return it->first;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  // rfind starting at position 0 can only match at index 0, so this is a prefix test.
  return s.rfind(prefix, 0) == 0;
}

// Turns a command name into the form used in identifiers, e.g. set_size becomes set-size.
std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

TEST(ManifestMap, HoldsTheFourteenKeysInByteOrder) {
  Strings expected(context::PLUGIN_MANIFEST_KEYS.begin(), context::PLUGIN_MANIFEST_KEYS.end());
  EXPECT_EQ(keys_of(manifests()), expected);
  // adjacent_find with greater_equal stops at the first pair where a >= b, so finding none means
  // strictly ascending, which also rules out duplicate keys.
  EXPECT_TRUE(std::adjacent_find(expected.begin(), expected.end(), std::greater_equal<>()) ==
              expected.end())
      << "keys must be strictly ascending in byte order";
  // "core" comes first because a string sorts before any longer string it begins.
  EXPECT_EQ(expected.front(), "core");
  EXPECT_EQ(next_key(manifests(), "core:webview"), "core:window");
  EXPECT_EQ(next_key(manifests(), "core:window"), "dialog");
  EXPECT_EQ(Strings(expected.end() - 4, expected.end()),
            (Strings{"dialog", "fs", "notification", "updater"}));
}

// One row per manifest: the size of the default group, the number of permissions, the number of
// named groups and the number of commands found by the pair rule.
struct Counts {
  std::string key;
  std::size_t default_members, permissions, groups, pair_commands;
};

TEST(ManifestMap, CountsPerManifestAndInAll) {
  // Pair commands are usually half the permissions, one allow- and one deny- each (core:app has 28
  // and 14); fs has 140 permissions but 27 pair commands, because its scope entries and other
  // entries fall outside the rule.
  const Counts table[] = {
      {"core", 9, 0, 0, 0},
      {"core:app", 7, 28, 0, 14},
      {"core:event", 4, 8, 0, 4},
      {"core:image", 5, 10, 0, 5},
      {"core:menu", 22, 44, 0, 22},
      {"core:path", 8, 16, 0, 8},
      {"core:resources", 1, 2, 0, 1},
      {"core:tray", 11, 22, 0, 11},
      {"core:webview", 4, 36, 0, 18},
      {"core:window", 26, 152, 0, 76},
      {"dialog", 3, 10, 0, 3},
      {"fs", 3, 140, 151, 27},
      {"notification", 16, 32, 0, 16},
      {"updater", 4, 8, 0, 4},
  };
  std::size_t permissions = 0, groups = 0, scope_objects = 0;
  for (const Counts& c : table) {
    SCOPED_TRACE(c.key);
    const PluginManifest& m = manifest(c.key);
    ASSERT_TRUE(m.default_group);
    EXPECT_EQ(m.default_group->members.size(), c.default_members);
    EXPECT_EQ(m.permissions.size(), c.permissions);
    EXPECT_EQ(m.permission_groups.size(), c.groups);
    // Commands under the pair rule are those with a deny- permission denying exactly them.
    std::set<std::string> commands;
    // Example: deny-set-size denies ["set_size"] and dashes to the same id, so set_size counts;
    // dialog's deny-ask denies "message" but is not named deny-message, so it adds nothing, and
    // dialog counts only message, open and save.
    for (const auto& [id, r] : m.permissions)
      if (r.commands.deny.size() == 1 && id == "deny-" + dashed(r.commands.deny[0]))
        commands.insert(r.commands.deny[0]);
    EXPECT_EQ(commands.size(), c.pair_commands);
    permissions += m.permissions.size();
    groups += m.permission_groups.size();
    for (const auto& [id, r] : m.permissions)
      if (r.scope.allow) scope_objects += r.scope.allow->size();
  }
  // 508 is the sum of the permission column above, and all 151 groups belong to fs.
  EXPECT_EQ(permissions, 508u);
  EXPECT_EQ(groups, 151u);
  EXPECT_EQ(scope_objects, 145u);
}

TEST(ManifestMap, EveryEntryHasTheModelsFixedShape) {
  for (const auto& [key, m] : manifests()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(m.default_group);
    EXPECT_EQ(m.default_group->identifier, "default");
    EXPECT_EQ(m.default_group->description, "");
    // No manifest carries a scope schema, fs included.
    EXPECT_FALSE(m.scope_schema);
    if (key != "fs") {
      EXPECT_TRUE(m.permission_groups.empty());
    }
    for (const auto& [id, r] : m.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(r.identifier, id);
      EXPECT_FALSE(r.scope.deny);
      EXPECT_FALSE(r.version);
      EXPECT_FALSE(r.description);
      EXPECT_FALSE(r.target_platforms);
      // Scope objects only on the fs manifest's scope permissions, each {"path": text}.
      EXPECT_EQ(r.scope.allow.has_value(), key == "fs" && starts_with(id, "scope-"));
      if (!r.scope.allow) continue;
      EXPECT_FALSE(r.scope.allow->empty());
      for (const nlohmann::json& object : *r.scope.allow) {
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object.size(), 1u);
        // dump() puts the offending object into the failure message.
        EXPECT_TRUE(object.contains("path") && object["path"].is_string()) << object.dump();
      }
    }
    for (const auto& [id, g] : m.permission_groups) {
      EXPECT_EQ(g.identifier, id);
      EXPECT_EQ(g.description, "");
    }
  }
}

TEST(ManifestMap, GroupMembersNameEntriesThatExist) {
  for (const auto& [key, m] : manifests()) {
    SCOPED_TRACE(key);
    // The default group goes first, followed by the named groups, so one loop checks members of
    // both kinds.
    std::vector<const PermissionGroup*> groups{&*m.default_group};
    for (const auto& [id, g] : m.permission_groups) groups.push_back(&g);
    for (const PermissionGroup* g : groups) {
      for (const std::string& member : g->members) {
        SCOPED_TRACE(g->identifier + " -> " + member);
        if (key == "core") {
          // Qualified default groups of the other manifests, core itself excluded.
          ASSERT_TRUE(member.size() > 8 && member.ends_with(":default"));
          std::string target = member.substr(0, member.size() - 8);
          EXPECT_NE(target, "core");
          ASSERT_TRUE(manifests().count(target));
          EXPECT_TRUE(manifests().at(target).default_group);
          continue;
        }
        bool is_permission = m.permissions.count(member) > 0;
        bool is_group = m.permission_groups.count(member) > 0;
        // Inequality of two bools means exactly one is true: a member names a permission or a
        // group, never both and never neither.
        EXPECT_TRUE(is_permission != is_group);
        // Only the fs default group holds a group.
        if (is_group) {
          // Comparing addresses tells the default group apart from a named group that might have
          // the same members.
          EXPECT_TRUE(key == "fs" && g == &*m.default_group);
        }
      }
    }
  }
  // The order here is not map order: core:path comes first and core:window comes before
  // core:webview.
  EXPECT_EQ(manifest("core").default_group->members,
            (Strings{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// allow-/deny- identifiers whose lists are not the one command the identifier names.
struct PairException {
  std::string key, id;
  Strings allow, deny;
};
// Each exception's lists are checked exactly; e.g. allow-ask allows "message", not "ask", and the
// two fs deny-webview-data entries list no commands at all.
const PairException PAIR_EXCEPTIONS[] = {
    {"dialog", "allow-ask", {"message"}, {}},
    {"dialog", "allow-confirm", {"message"}, {}},
    {"dialog", "deny-ask", {}, {"message"}},
    {"dialog", "deny-confirm", {}, {"message"}},
    {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
    {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
    {"fs", "deny-webview-data-linux", {}, {}},
    {"fs", "deny-webview-data-windows", {}, {}},
};

TEST(PairRule, EachCommandHasExactlyItsAllowAndDenyPermission) {
  for (const PairException& e : PAIR_EXCEPTIONS) {
    SCOPED_TRACE(e.id);
    const PermissionRule& r = permission(e.key, e.id);
    EXPECT_EQ(r.commands.allow, e.allow);
    EXPECT_EQ(r.commands.deny, e.deny);
    EXPECT_FALSE(r.scope.allow);
  }
  for (const auto& [key, m] : manifests()) {
    SCOPED_TRACE(key);
    // seen_deny turns on at the first deny- id, so any later allow- id fails: every allow- entry
    // must come before every deny- entry in iteration order.
    bool seen_deny = false;
    for (const auto& [id, r] : m.permissions) {
      bool allow = starts_with(id, "allow-"), deny = starts_with(id, "deny-");
      if (deny) seen_deny = true;
      if (allow) {
        EXPECT_FALSE(seen_deny) << id << " after a deny- entry";
      }
      // Ids with neither prefix, such as fs's scope- entries and write-files, are not under the
      // pair rule.
      if (!allow && !deny) continue;
      bool listed = std::any_of(std::begin(PAIR_EXCEPTIONS), std::end(PAIR_EXCEPTIONS),
                                [&](const PairException& e) { return e.key == key && e.id == id; });
      if (listed) continue;
      SCOPED_TRACE(id);
      const Strings& named = allow ? r.commands.allow : r.commands.deny;
      const Strings& other = allow ? r.commands.deny : r.commands.allow;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Example: allow-set-size names ["set_size"], which dashes back to exactly "allow-set-size".
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(named[0]));
      EXPECT_FALSE(r.scope.allow);
      // The twin exists and names the same command on its own side.
      std::string twin = allow ? "deny-" + id.substr(6) : "allow-" + id.substr(5);
      ASSERT_TRUE(m.permissions.count(twin)) << twin;
      const PermissionRule& t = m.permissions.at(twin);
      const Strings& twin_named = allow ? t.commands.deny : t.commands.allow;
      // The twin is searched with find rather than compared whole, so an exception twin still
      // passes as long as it names the command: deny-write-file's twin allow-write-file lists
      // write_file, open and write.
      EXPECT_TRUE(std::find(twin_named.begin(), twin_named.end(), named[0]) != twin_named.end());
    }
  }
  // Names that merely begin with another command's name get entries of their own.
  EXPECT_EQ(permission("core:window", "allow-set-size").commands.allow, Strings{"set_size"});
  EXPECT_EQ(permission("core:window", "allow-set-size-constraints").commands.allow,
            Strings{"set_size_constraints"});
  EXPECT_EQ(permission("core:window", "allow-toggle-maximize").commands.allow,
            Strings{"toggle_maximize"});
  EXPECT_EQ(permission("core:menu", "deny-set-as-app-menu").commands.deny,
            Strings{"set_as_app_menu"});
  EXPECT_EQ(permission("updater", "allow-download-and-install").commands.allow,
            Strings{"download_and_install"});
}

// Both ends are taken in map order; fs ends with write-files because "w" sorts after both "deny-"
// and "scope-".
TEST(ManifestOrder, FirstAndLastPermissions) {
  struct Ends {
    std::string key, first, last;
  };
  for (const Ends& e : {Ends{"core:app", "allow-app-hide", "deny-version"},
                        Ends{"core:webview", "allow-clear-all-browsing-data", "deny-webview-size"},
                        Ends{"core:window", "allow-available-monitors", "deny-unminimize"},
                        Ends{"fs", "allow-copy-file", "write-files"}}) {
    const auto& perms = manifest(e.key).permissions;
    EXPECT_EQ(perms.begin()->first, e.first) << e.key;
    EXPECT_EQ(perms.rbegin()->first, e.last) << e.key;
  }
  // dialog shows the whole order: every allow- entry, then every deny- entry, each alphabetical.
  EXPECT_EQ(keys_of(manifest("dialog").permissions),
            (Strings{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save",
                     "deny-ask", "deny-confirm", "deny-message", "deny-open", "deny-save"}));
}

TEST(DefaultGroups, KeepTheirOwnOrderApartFromMapOrder) {
  EXPECT_EQ(manifest("dialog").default_group->members,
            (Strings{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(
      manifest("updater").default_group->members,
      (Strings{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(manifest("core:event").default_group->members,
            (Strings{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(manifest("core:webview").default_group->members,
            (Strings{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
  const Strings& app = manifest("core:app").default_group->members;
  // The third member, index 2, is an app-specific entry that allows the single command
  // qim_shell_version.
  EXPECT_EQ(app[2], "allow-qim-shell-version");
  EXPECT_TRUE(permission("core:app", "allow-qim-shell-version").commands.allow ==
              Strings{"qim_shell_version"});

  const Strings& window = manifest("core:window").default_group->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // Fails if the default members happen to be sorted, which shows that insertion order is kept.
  EXPECT_FALSE(std::is_sorted(window.begin(), window.end()));

  // Every default member of these manifests is an allow- entry; some put all of them in.
  for (const auto& [key, all_allows] : {std::pair<std::string, bool>{"core:window", false},
                                        {"core:menu", true},
                                        {"core:tray", true},
                                        {"core:webview", false},
                                        {"notification", true},
                                        {"updater", true}}) {
    SCOPED_TRACE(key);
    const PluginManifest& m = manifest(key);
    std::set<std::string> allows,
        members(m.default_group->members.begin(), m.default_group->members.end());
    for (const auto& [id, r] : m.permissions)
      if (starts_with(id, "allow-")) allows.insert(id);
    EXPECT_EQ(members.size(), m.default_group->members.size()) << "a member repeats";
    // std::includes needs both ranges sorted, which the sets provide.
    EXPECT_TRUE(std::includes(allows.begin(), allows.end(), members.begin(), members.end()));
    // all_allows says whether the default group holds every allow- entry or only some of them.
    EXPECT_EQ(members == allows, all_allows);
    if (key == "core:window") {
      // core:window has 76 allow- entries, one per pair command, and 26 default members, which
      // leaves 50 allow- entries outside the default group.
      EXPECT_EQ(allows.size() - members.size(), 50u);
    }
  }
}

// The manifests only name permissions; with the empty access tables no page call's answer
// depends on them, whichever manifest is missing or added.
TEST(ManifestMap, NoManifestChangesAPageCallsAnswer) {
  // The only plugin: name expected to pass, because it is handed to page_call_check as the allowed
  // channel.
  const std::string channel = "plugin:channel|fetch_data_part";
  // "plugin:" and "plugin:fs" carry the plugin prefix but no "|" command part.
  Strings commands = {"get_version", "list_vault", "plugin:", "plugin:fs", channel};
  for (const auto& [key, m] : manifests()) {
    // A core: manifest is named by what follows the prefix, e.g. core:window gives
    // "plugin:window|set_size"; other manifests use their key as it is.
    std::string plugin = starts_with(key, "core:") ? key.substr(5) : key;
    for (const auto& [id, r] : m.permissions)
      for (const Strings* list : {&r.commands.allow, &r.commands.deny})
        for (const std::string& c : *list) commands.push_back("plugin:" + plugin + "|" + c);
  }
  auto answers = [&](const ManifestMap& map) {
    // The access tables are empty, so whatever is answered cannot come from the manifests.
    context::AccessAuthority a = context::assemble_context(map, context::AccessTables{});
    std::vector<std::optional<std::string>> out;
    for (const std::string& c : commands)
      for (const char* label : {"main", "splash", "provider-browser"})
        out.push_back(context::page_call_check(a, {c, label, label, "https://qim.app"}, channel));
    return out;
  };
  const auto full = answers(manifests());
  for (std::size_t i = 0; i < full.size(); ++i) {
    // i / 3 maps each answer back to its command, because each command has three labels.
    const std::string& c = commands[i / 3];
    // Non-plugin names pass (nullopt); every plugin: name but the channel is refused, e.g.
    // "Command plugin:fs not allowed by ACL".
    bool passes = !starts_with(c, "plugin:") || c == channel;
    EXPECT_EQ(full[i], passes ? std::nullopt
                              : std::optional<std::string>("Command " + c + " not allowed by ACL"));
  }
  // An empty manifest map must give the same answers as the full one.
  EXPECT_EQ(answers({}), full);
  for (const auto& [key, m] : manifests()) {
    // Each manifest is removed in turn from a fresh copy, so only one manifest is missing at a
    // time.
    ManifestMap fewer = manifests();
    fewer.erase(key);
    EXPECT_EQ(answers(fewer), full) << "without " << key;
  }
  ManifestMap more = manifests();
  PermissionRule listen;
  listen.identifier = "allow-listen";
  listen.commands.allow = {"listen"};
  // Adds an unknown manifest with an allow-listen permission; the answers must still not change.
  more["extra"].permissions[listen.identifier] = listen;
  EXPECT_EQ(answers(more), full);
}

}  // namespace
