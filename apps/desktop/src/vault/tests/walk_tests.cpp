// Walks by descriptors: another program swapping a folder while a command works never leads it
// outside the vault, trees deeper than any path are walked whole, and a path's trailing
// separator asks for a folder as it does of the system.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using vault_test::file_content;
using vault_test::in_child;
using vault_test::put_file;
using vault_test::snapshot;
using vault_test::Vault;

constexpr const char* kNotDir = "Not a directory (os error 20)";
constexpr const char* kIsDir = "Is a directory (os error 21)";

// Regular files anywhere below `dir`, links not followed.
std::vector<std::string> files_below(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path());
  }
  return out;
}

// delete_vault_entry("T") while another program, at the first file removed, swaps a folder of
// the tree for a link to the user's own folder: what is removed is what stood in the tree, in
// whichever place it was moved to, and nothing of the user's outside the vault.
TEST(DeleteVaultEntry, AFolderSwappedForALinkDuringTheRemovalNeverLeadsOutside) {
  struct Case {
    const char* what;
    std::string swapped;  // below the vault: moved away and replaced by a link...
    std::string target;   // ...to this folder outside it
  };
  const Case cases[] = {
      {"the folder being emptied", "T/s", "userdocs/s"},
      {"the folder named", "T", "userdocs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vault v;
    for (int i = 0; i < 50; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "f%02d", i);
      put_file(v.dir / "T" / "s" / name, "in the vault");
      put_file(v.tmp.dir / "userdocs" / "s" / name, "the user's own");
    }
    const auto outside = snapshot(v.tmp.dir / "userdocs");
    const stdfs::path swapped = v.dir / c.swapped;
    const std::string answer = in_child([&] {
      bool done = false;
      vault_test::before_syscalls(vault_test::unlink_syscalls(), [&](const seccomp_data&) {
        if (std::exchange(done, true)) return;
        stdfs::rename(swapped, swapped.string() + "-moved");
        stdfs::create_directory_symlink(v.tmp.dir / c.target, swapped);
      });
      auto r = vault::delete_vault_entry(v.dir, "T");
      return r.ok() ? std::string("null") : r.error();
    });
    EXPECT_EQ(snapshot(v.tmp.dir / "userdocs"), outside) << "answered " << answer;
    EXPECT_TRUE(stdfs::is_symlink(swapped)) << "the swap did not happen";
    EXPECT_EQ(files_below(v.dir), std::vector<std::string>{}) << "answered " << answer;
  }
}

// Deeper than the system's path limit, in a process that may hold only a few descriptors: the
// tree is listed whole with the right kinds, its deepest file read and written by its path, and
// deleted whole.
TEST(VaultTree, ATreeDeeperThanAnyPathIsWalkedWithFewDescriptors) {
  Vault v(vault_test::memory_dir());
  constexpr int kDepth = 3000;  // "d/" a level: 6,000 bytes of path
  vault_test::make_deep_tree(v.dir, kDepth, "d", {"leaf.txt"});
  std::string deepest = "d";
  for (int i = 1; i < kDepth; ++i) deepest += "/d";
  const std::string answer = in_child(
      [&] {
        const rlimit few{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("setrlimit");
        auto listed = vault::list_vault(v.dir);
        if (!listed.ok()) return "list: " + listed.error();
        const auto& list = listed.value();
        if (list.size() != kDepth + 1u) return "listed " + std::to_string(list.size());
        std::string path;
        for (size_t i = 0; i < list.size(); ++i) {
          const bool last = i + 1 == list.size();
          path += (i ? "/" : "") + std::string(last ? "leaf.txt" : "d");
          const nlohmann::ordered_json want = {{"path", path},
                                               {"kind", last ? "file" : "folder"},
                                               {"name", last ? "leaf.txt" : "d"}};
          if (list[i] != want) return "entry " + std::to_string(i) + ": " + list[i].dump(-1);
        }
        auto read = vault::read_vault_file(v.dir, deepest + "/leaf.txt");
        if (!read.ok()) return "read: " + read.error();
        if (read.value() != "leaf.txt") return "read: " + read.value().dump();
        auto r = vault::write_vault_file(v.dir, deepest + "/new.txt", "new");
        if (r.ok()) r = vault::create_vault_folder(v.dir, deepest + "/e/f");
        if (r.ok()) r = vault::delete_vault_entry(v.dir, "d");
        return r.ok() ? std::string("done") : r.error();
      },
      vault_test::Bounds{20000, 256});
  EXPECT_EQ(answer, "done");
  EXPECT_EQ(vault_test::raw_names(v.dir), std::set<std::string>{});
}

// A path that ends with a separator (or "." or "..") names a folder, as it does to the system:
// the file "b" is not read, written or removed as "b/".
TEST(VaultFiles, ATrailingSeparatorAsksForAFolder) {
  Vault v;
  put_file(v.dir / "b", "file b");
  stdfs::create_directories(v.dir / "d");
  stdfs::create_symlink("b", v.dir / "link");
  const auto before = snapshot(v.tmp.dir);
  struct Case {
    std::string command, path, answer;
  };
  const Case cases[] = {
      {"read", "b/", "Failed to read b/: "s + kNotDir},
      {"read", "b\\", "Failed to read b\\: "s + kNotDir},
      {"read", "b/.", "Failed to read b/.: "s + kNotDir},
      {"read", "b/x/..", "Failed to read b/x/..: "s + kNotDir},
      {"read", "link/", "Failed to read link/: "s + kNotDir},
      {"read", "d/", "Failed to read d/: "s + kIsDir},
      {"read", "missing/", "Failed to read missing/: No such file or directory (os error 2)"},
      {"write", "b/", "Failed to write b/: "s + kNotDir},
      {"write", "link/", "Failed to write link/: "s + kNotDir},
      {"write", "d/", "Failed to write d/: "s + kIsDir},
      {"write", "missing/", "Failed to write missing/: "s + kIsDir},
      {"create", "b/", "File exists (os error 17)"},
      {"delete", "b/", kNotDir},
      {"delete", "link/", kNotDir},
      {"delete", "missing/", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    auto r = c.command == "read"     ? vault::read_vault_file(v.dir, c.path)
             : c.command == "write"  ? vault::write_vault_file(v.dir, c.path, "new")
             : c.command == "create" ? vault::create_vault_folder(v.dir, c.path)
                                     : vault::delete_vault_entry(v.dir, c.path);
    ASSERT_FALSE(r.ok()) << r.value().dump();
    EXPECT_EQ(r.error(), c.answer);
  }
  EXPECT_EQ(snapshot(v.tmp.dir), before);
  // Without the separator each is the file, and a folder takes one as before.
  EXPECT_EQ(vault::read_vault_file(v.dir, "b").value(), "file b");
  EXPECT_TRUE(vault::create_vault_folder(v.dir, "d/e/").ok());
  EXPECT_TRUE(vault::delete_vault_entry(v.dir, "d/").ok());
  EXPECT_EQ(file_content(v.dir / "b"), "file b");
  EXPECT_FALSE(stdfs::exists(v.dir / "d"));
}

}  // namespace
