#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using vault_test::put_file;
using vault_test::Vault;

using Triple = std::tuple<std::string, std::string, std::string>;  // path, kind, name

std::vector<Triple> listed(const stdfs::path& vault) {
  auto r = vault::list_vault(vault);
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<Triple> out;
  if (!r.ok()) return out;
  for (const auto& e : r.value()) {
    EXPECT_EQ(e.size(), 3u);
    out.emplace_back(e.at("path"), e.at("kind"), e.at("name"));
  }
  return out;
}

// Pre-order: each folder stands right before everything below it, and that block is unbroken.
void expect_pre_order(const std::vector<Triple>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string prefix = std::get<0>(list[i]) + "/";
    size_t j = i + 1;
    while (j < list.size() && std::get<0>(list[j]).starts_with(prefix)) ++j;
    for (size_t k = j; k < list.size(); ++k) {
      EXPECT_FALSE(std::get<0>(list[k]).starts_with(prefix))
          << std::get<0>(list[k]) << " stands apart from its folder " << std::get<0>(list[i]);
    }
  }
}

std::multiset<Triple> as_set(const std::vector<Triple>& list) {
  return {list.begin(), list.end()};
}

TEST(ListVault, FirstCallCreatesTheVaultAndAnswersAnEmptyArray) {
  Vault v;
  auto r = vault::list_vault(v.dir);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().dump(), "[]");
  EXPECT_TRUE(stdfs::is_directory(v.dir));
}

TEST(ListVault, WalksInPreOrderAndHidesDotNamesAtEveryDepth) {
  Vault v;
  put_file(v.dir / "b.txt", "b");
  put_file(v.dir / "a" / "x.txt", "x");
  put_file(v.dir / ".hidden" / "secret.txt", "s");
  put_file(v.dir / ".hidden" / "deeper" / "more.txt", "m");
  put_file(v.dir / "a" / "notes.md", "n");
  put_file(v.dir / "a" / ".env", "e");
  put_file(v.dir / "a" / "deep" / ".git" / "HEAD", "h");
  put_file(v.dir / "a" / "deep" / "y.txt", "y");
  stdfs::create_directories(v.dir / "empty");
  const auto list = listed(v.dir);
  EXPECT_EQ(as_set(list), (std::multiset<Triple>{
                              {"b.txt", "file", "b.txt"},
                              {"a", "folder", "a"},
                              {"a/x.txt", "file", "x.txt"},
                              {"a/notes.md", "file", "notes.md"},
                              {"a/deep", "folder", "deep"},
                              {"a/deep/y.txt", "file", "y.txt"},
                              {"empty", "folder", "empty"},
                          }));
  expect_pre_order(list);
}

TEST(ListVault, EntryJsonKeepsItsMemberOrder) {
  EXPECT_EQ(vault::vault_entry_to_json({"a/x.txt", "file", "x.txt"}).dump(),
            R"({"path":"a/x.txt","kind":"file","name":"x.txt"})");
  Vault v;
  put_file(v.dir / "a" / "x.txt", "x");
  EXPECT_EQ(vault::list_vault(v.dir).value().dump(),
            R"([{"path":"a","kind":"folder","name":"a"},)"
            R"({"path":"a/x.txt","kind":"file","name":"x.txt"}])");
}

// Every listed path reaches exactly the listed entry. A name that no path can address is left
// out with everything below it: one holding a backslash (a path splits at it, so the file
// z\..\top.txt would read top.txt), one that is not UTF-8 (no text names it), and at the top a
// drive designation (C:x), which the path rule refuses.
TEST(ListVault, NamesThatNoPathCanAddressAreLeftOut) {
  Vault v;
  put_file(v.dir / "top.txt", "top");
  put_file(v.dir / "z\\..\\top.txt", "not top");
  put_file(v.dir / "\\", "a backslash");
  put_file(v.dir / "a\\b" / "inside.txt", "below a backslash");
  put_file(v.dir / "bad\xFF.txt", "not UTF-8");
  put_file(v.dir / "cut\xE2\x82" / "\xAC.txt", "below a cut sequence");
  put_file(v.dir / "C:x" / "y.txt", "below a drive");
  put_file(v.dir / "keep" / "C:y", "a drive further down is a name like any");
  put_file(v.dir / "keep" / "in\\side" / "z", "z");
  put_file(v.dir / "keep" / "caf\xC3\xA9 \x01", "valid UTF-8, a control character");
  const auto list = listed(v.dir);
  EXPECT_EQ(as_set(list), (std::multiset<Triple>{
                              {"top.txt", "file", "top.txt"},
                              {"keep", "folder", "keep"},
                              {"keep/C:y", "file", "C:y"},
                              {"keep/caf\xC3\xA9 \x01", "file", "caf\xC3\xA9 \x01"},
                          }));
  for (const auto& [path, kind, name] : list) {
    if (kind != "file") continue;
    EXPECT_EQ(vault::read_vault_file(v.dir, path).value(), vault_test::file_content(v.dir / path))
        << path;
  }
}

// Links are followed wherever they lead: the rule judges the page's path text only.
TEST(ListVault, FollowsFolderLinksAndListsDanglingLinksAsFiles) {
  Vault v;
  put_file(v.dir / "real" / "r.txt", "r");
  put_file(v.tmp.dir / "outside" / "o.txt", "o");
  stdfs::create_directory_symlink(v.tmp.dir / "outside", v.dir / "out");
  stdfs::create_symlink("real/r.txt", v.dir / "file-link");
  stdfs::create_symlink("nowhere", v.dir / "dangling");
  const auto list = listed(v.dir);
  EXPECT_EQ(as_set(list), (std::multiset<Triple>{
                              {"real", "folder", "real"},
                              {"real/r.txt", "file", "r.txt"},
                              {"out", "folder", "out"},
                              {"out/o.txt", "file", "o.txt"},
                              {"file-link", "file", "file-link"},
                              {"dangling", "file", "dangling"},
                          }));
  expect_pre_order(list);
  EXPECT_EQ(vault::read_vault_file(v.dir, "out/o.txt").value(), "o");
}

// Every folder is walked once per listing: a link back up, and a link to a folder the walk has
// already been through, are listed as folders and not walked again. A link to a folder of the
// vault never shows its content, which its own name shows.
TEST(ListVault, WalksEachFolderOnce) {
  Vault v;
  put_file(v.dir / "a" / "b" / "f.txt", "f");
  put_file(v.dir / "c" / "g.txt", "g");
  stdfs::create_directory_symlink("..", v.dir / "a" / "b" / "up");
  stdfs::create_directory_symlink(".", v.dir / "a" / "self");
  stdfs::create_directory_symlink(v.dir, v.dir / "root");
  stdfs::create_directory_symlink("../c", v.dir / "a" / "side");
  const auto list = listed(v.dir);
  EXPECT_EQ(as_set(list), (std::multiset<Triple>{
                              {"a", "folder", "a"},
                              {"a/b", "folder", "b"},
                              {"a/b/f.txt", "file", "f.txt"},
                              {"a/b/up", "folder", "up"},
                              {"a/self", "folder", "self"},
                              {"a/side", "folder", "side"},
                              {"c/g.txt", "file", "g.txt"},
                              {"c", "folder", "c"},
                              {"root", "folder", "root"},
                          }));
  expect_pre_order(list);
}

// A folder's own name always shows its content, whether the walk meets a link to it before or
// after it; only a link to a folder that its own name shows is listed without content. A link
// leading out of the vault, or into a hidden folder, shows its target's content, once.
TEST(ListVault, AFoldersOwnNameAlwaysShowsItsContent) {
  Vault v;
  constexpr int kFolders = 50;
  for (int i = 0; i < kFolders; ++i) put_file(v.dir / ("d" + std::to_string(i)) / "f.txt", "f");
  // Made after the folders: a file system that lists names newest first meets the links first.
  for (int i = 0; i < kFolders; ++i) {
    stdfs::create_directory_symlink("d" + std::to_string(i), v.dir / ("l" + std::to_string(i)));
  }
  put_file(v.tmp.dir / "outside" / "o.txt", "o");
  put_file(v.dir / ".hidden" / "h" / "h.txt", "h");
  stdfs::create_directories(v.dir / "box");
  stdfs::create_directory_symlink(v.tmp.dir / "outside", v.dir / "box" / "out1");
  stdfs::create_directory_symlink(v.tmp.dir / "outside", v.dir / "box" / "out2");
  stdfs::create_directory_symlink("../.hidden/h", v.dir / "box" / "peek");
  const auto list = listed(v.dir);
  std::multiset<Triple> want = {
      {"box", "folder", "box"},
      {"box/out1", "folder", "out1"},
      {"box/out2", "folder", "out2"},
      {"box/peek", "folder", "peek"},
      {"box/peek/h.txt", "file", "h.txt"},
  };
  for (int i = 0; i < kFolders; ++i) {
    const std::string d = "d" + std::to_string(i), l = "l" + std::to_string(i);
    want.insert({d, "folder", d});
    want.insert({d + "/f.txt", "file", "f.txt"});
    want.insert({l, "folder", l});
  }
  // The folder outside shows its content below whichever of its links comes first.
  auto at = [&](const std::string& path) {
    return std::find_if(list.begin(), list.end(),
                        [&](const Triple& t) { return std::get<0>(t) == path; });
  };
  const std::string first = at("box/out1") < at("box/out2") ? "box/out1" : "box/out2";
  want.insert({first + "/o.txt", "file", "o.txt"});
  EXPECT_EQ(as_set(list), want);
  expect_pre_order(list);
}

// Levels of folders, each holding two links to the next: walked through every link, the listing
// would double with each level.
TEST(ListVault, LinksThatShareFoldersDoNotMultiplyTheListing) {
  Vault v;
  constexpr int kLevels = 14;
  for (int i = 0; i + 1 < kLevels; ++i) {
    const std::string next = "../l" + std::to_string(i + 1);
    stdfs::create_directories(v.dir / ("l" + std::to_string(i)));
    stdfs::create_directory_symlink(next, v.dir / ("l" + std::to_string(i)) / "x");
    stdfs::create_directory_symlink(next, v.dir / ("l" + std::to_string(i)) / "y");
  }
  put_file(v.dir / ("l" + std::to_string(kLevels - 1)) / "leaf.txt", "leaf");
  const auto list = listed(v.dir);
  // Each folder's entries once: the levels, their links and the leaf.
  EXPECT_EQ(list.size(), 3u * kLevels - 1);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const Triple& t) { return std::get<2>(t) == "leaf.txt"; }),
            1);
  for (const Triple& t : list) {
    if (std::get<2>(t) != "leaf.txt") {
      EXPECT_EQ(std::get<1>(t), "folder") << std::get<0>(t);
    }
  }
  expect_pre_order(list);
}

TEST(ListVault, FailuresAnswerTheSystemTextAlone) {
  Vault v;
  put_file(v.dir, "a file where the vault should be");
  EXPECT_EQ(vault::list_vault(v.dir).error(), "Not a directory (os error 20)");
  Vault w;
  put_file(w.tmp.dir / "QIM", "a file where QIM should be");
  EXPECT_EQ(vault::list_vault(w.dir).error(), "Not a directory (os error 20)");
}

TEST(CollectVaultEntries, PathsOfASubfolderWalkStayRelativeToTheRoot) {
  Vault v;
  put_file(v.dir / "a" / "b" / "c.txt", "c");
  std::vector<vault::VaultEntry> list;
  ASSERT_TRUE(vault::collect_vault_entries(v.dir, v.dir / "a", list).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "a/b");
  EXPECT_EQ(list[1].path, "a/b/c.txt");
  EXPECT_EQ(vault::collect_vault_entries(v.dir, v.dir / "none", list).error(),
            "No such file or directory (os error 2)");
}

// Deeper than any sane call stack would like if every level were a call of its own.
TEST(VaultTree, DeepTreeIsCreatedListedAndDeleted) {
  Vault v;
  constexpr int kDepth = 1500;
  std::string path = "d";
  for (int i = 1; i < kDepth; ++i) path += "/d";
  ASSERT_TRUE(vault::create_vault_folder(v.dir, path).ok());
  ASSERT_TRUE(vault::write_vault_file(v.dir, path + "/leaf.txt", "leaf").ok());
  const auto list = listed(v.dir);
  ASSERT_EQ(list.size(), kDepth + 1u);
  EXPECT_EQ(list.back(), Triple(path + "/leaf.txt", "file", "leaf.txt"));
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "d").ok());
  EXPECT_EQ(listed(v.dir).size(), 0u);
}

}  // namespace
