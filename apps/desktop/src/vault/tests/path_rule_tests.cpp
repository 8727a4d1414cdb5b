#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

using namespace std::string_literals;
using vault_test::put_file;
using vault_test::snapshot;
using vault_test::TempDir;

struct RuleCase {
  std::string path;
  std::optional<std::string> normal;  // none: refused
};

const RuleCase kRuleCases[] = {
    // Leading outside the vault.
    {"../x", std::nullopt},
    {"a/../../x", std::nullopt},
    {"..", std::nullopt},
    {"a\\..\\..", std::nullopt},
    {"./../x", std::nullopt},
    // Absolute: roots, network and device paths, drive designations.
    {"/x", std::nullopt},
    {"\\x", std::nullopt},
    {"C:\\x", std::nullopt},
    {"C:x", std::nullopt},
    {"z:", std::nullopt},
    {"\\\\server\\share\\x", std::nullopt},
    {"//server/share/x", std::nullopt},
    {"\\\\?\\C:\\x", std::nullopt},
    // A drive designation left first once "." and ".." are worked out.
    {"./C:/x", std::nullopt},
    {"a/../c:x", std::nullopt},
    {".\\Z:", std::nullopt},
    {"./b:\xeb./X", std::nullopt},
    // A NUL would cut the path short at the system call.
    {"a\0/../../x"s, std::nullopt},
    // Accepted, in normal form.
    {"a/../b.txt", "b.txt"},
    {"", ""},
    {".", ""},
    {"a/..", ""},
    {"a\\b.txt", "a/b.txt"},
    {"a/b.txt", "a/b.txt"},
    {"a//b/./c/", "a/b/c"},
    {"a/b/../../c", "c"},
    {"1:x", "1:x"},
    {"ab:c", "ab:c"},
    {"..a/b..", "..a/b.."},
    {"a/...", "a/..."},
    {"notes.md", "notes.md"},
};

TEST(VaultPathRule, AcceptsOrRefusesEveryCase) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    auto r = vault::vault_path_rule(c.path);
    if (c.normal) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *c.normal);
    } else {
      EXPECT_FALSE(r.ok()) << "accepted as \"" << r.value() << "\"";
    }
  }
}

TEST(VaultPathRule, RefusalTextsNameTheProblem) {
  EXPECT_EQ(vault::vault_path_rule("/etc/passwd").error(),
            "vault path must be relative: /etc/passwd");
  EXPECT_EQ(vault::vault_path_rule("C:x").error(), "vault path must be relative: C:x");
  EXPECT_EQ(vault::vault_path_rule("a/../../x").error(),
            "vault path leads outside the vault: a/../../x");
  EXPECT_EQ(vault::vault_path_rule("a\0b"s).error(), "vault path must not contain a NUL character");
}

// Every command answers a refused path with the rule's text and touches nothing, inside the
// vault or beside it.
TEST(VaultPathRule, RefusedPathsTouchNothing) {
  TempDir tmp;
  const auto vault = tmp.dir / "QIM" / "vault";
  put_file(vault / "keep.txt", "inside");
  put_file(tmp.dir / "QIM" / "x", "beside");
  put_file(tmp.dir / "x", "above");
  const auto before = snapshot(tmp.dir);
  for (const RuleCase& c : kRuleCases) {
    if (c.normal) continue;
    SCOPED_TRACE("path \"" + c.path + "\"");
    const std::string refusal = vault::vault_path_rule(c.path).error();
    EXPECT_EQ(vault::read_vault_file(vault, c.path).error(), refusal);
    EXPECT_EQ(vault::write_vault_file(vault, c.path, "new").error(), refusal);
    EXPECT_EQ(vault::create_vault_folder(vault, c.path).error(), refusal);
    EXPECT_EQ(vault::delete_vault_entry(vault, c.path).error(), refusal);
  }
  EXPECT_EQ(snapshot(tmp.dir), before);
}

// ".." is worked out on the text, never through a link: "out/.." is the vault folder even when
// "out" leads elsewhere, and "a/../b.txt" needs no folder "a".
TEST(VaultPathRule, DotDotIsResolvedOnTheText) {
  TempDir tmp;
  const auto vault = tmp.dir / "QIM" / "vault";
  std::filesystem::create_directories(vault);
  std::filesystem::create_directories(tmp.dir / "elsewhere" / "deeper");
  std::filesystem::create_directory_symlink(tmp.dir / "elsewhere" / "deeper", vault / "out");

  ASSERT_TRUE(vault::write_vault_file(vault, "a/../b.txt", "b").ok());
  EXPECT_EQ(vault_test::file_content(vault / "b.txt"), "b");
  EXPECT_FALSE(std::filesystem::exists(vault / "a"));

  ASSERT_TRUE(vault::write_vault_file(vault, "out/../c.txt", "c").ok());
  EXPECT_EQ(vault_test::file_content(vault / "c.txt"), "c");
  EXPECT_FALSE(std::filesystem::exists(tmp.dir / "elsewhere" / "c.txt"));
}

}  // namespace
