/*
 * Tests the vault commands (write, read, folder creation, deletion, listing) against a `Vault`
 * fixture, where `v.tmp.dir` is a fresh profile root and `v.dir` its `QIM/vault` folder, which
 * exists only once something creates it. Each test calls the `vault::` functions with an explicit
 * folder, except the first, which points `HOME` at the fixture. A success's value is JSON: null
 * for changes, the text for reads. Failures are matched as exact strings: the system's text alone,
 * or that text after "Failed to read/write <path>: ". Case tables run in loops under
 * `SCOPED_TRACE`, so a failure names its path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using vault_test::file_content;
using vault_test::put_file;
using vault_test::Vault;

// The system's texts for the Linux errno values ENOENT, EISDIR, ENOTDIR and EEXIST, matched byte
// for byte in the answers.
constexpr const char* kNoEntry = "No such file or directory (os error 2)";
constexpr const char* kIsDir = "Is a directory (os error 21)";
constexpr const char* kNotDir = "Not a directory (os error 20)";
constexpr const char* kExists = "File exists (os error 17)";

TEST(VaultDir, IsVaultInsideQimInsideTheProfileFolder) {
  Vault v;
  // Kept as an optional so that an unset `HOME` is unset again at the end, not set to an empty
  // string.
  const char* old = getenv("HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("HOME", v.tmp.dir.c_str(), 1);
  // The vault folder follows `HOME` as `$HOME/QIM/vault`, the same folder the fixture's `v.dir`
  // names, so files written here can be checked through `v.dir`.
  EXPECT_EQ(vault::vault_dir(), v.tmp.dir / "QIM" / "vault");
  // The forms without a folder work there, and nothing is cached between calls.
  EXPECT_TRUE(vault::write_vault_file("n.txt", "home").ok());
  EXPECT_EQ(file_content(v.dir / "n.txt"), "home");
  EXPECT_EQ(vault::read_vault_file("n.txt").value(), "home");
  EXPECT_EQ(vault::list_vault().value().size(), 1u);
  EXPECT_TRUE(vault::create_vault_folder("f").ok());
  EXPECT_TRUE(vault::delete_vault_entry("f").ok());
  // Only EXPECT checks come before this, so `HOME` is restored even when one of them fails.
  saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME");
}

TEST(WriteVaultFile, CreatesTheFoldersAndReplacesTheContentWhole) {
  Vault v;
  // The folders `docs` and `docs/2024` do not exist yet, so the write must create them.
  auto r = vault::write_vault_file(v.dir, "docs/2024/notes.txt", "a longer first content");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(file_content(v.dir / "docs" / "2024" / "notes.txt"), "a longer first content");
  // The new content is shorter than the old: if the file were not truncated, "second" would leave
  // the tail of the 22-byte first content behind it.
  ASSERT_TRUE(vault::write_vault_file(v.dir, "docs/2024/notes.txt", "second").ok());
  EXPECT_EQ(file_content(v.dir / "docs" / "2024" / "notes.txt"), "second");
  ASSERT_TRUE(vault::write_vault_file(v.dir, "docs/2024/notes.txt", "").ok());
  EXPECT_EQ(file_content(v.dir / "docs" / "2024" / "notes.txt"), "");
  // Bytes as sent: no byte order mark, no line-end conversion, NUL kept.
  const std::string bytes = "line\r\nnext\n\0end \xE2\x82\xAC"s;
  // The `s` literal keeps the embedded NUL. A plain `const char*` would stop the string at
  // "next\n".
  ASSERT_TRUE(vault::write_vault_file(v.dir, "raw.bin", bytes).ok());
  EXPECT_EQ(file_content(v.dir / "raw.bin"), bytes);
}

TEST(VaultFiles, BothSeparatorsNameTheSameFile) {
  Vault v;
  // In C++ source this path is `a\b.txt`, and the backslash is taken as a folder separator, so the
  // file lands at `a/b.txt`.
  ASSERT_TRUE(vault::write_vault_file(v.dir, "a\\b.txt", "one").ok());
  EXPECT_EQ(file_content(v.dir / "a" / "b.txt"), "one");
  EXPECT_EQ(vault::read_vault_file(v.dir, "a/b.txt").value(), "one");
  ASSERT_TRUE(vault::write_vault_file(v.dir, "a/b.txt", "two").ok());
  EXPECT_EQ(vault::read_vault_file(v.dir, "a\\b.txt").value(), "two");
}

TEST(ReadVaultFile, AnswersTheContentOrTheFailure) {
  Vault v;
  put_file(v.dir / "hello.txt", "Hello, \xD0\xBC\xD0\xB8\xD1\x80\n");
  put_file(v.dir / "empty.txt", "");
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the read must refuse the file rather
  // than answer it.
  put_file(v.dir / "bad.txt", "ok\xFF\xFE");
  stdfs::create_directories(v.dir / "sub");
  put_file(v.dir / "plain", "x");
  struct Case {
    std::string path;
    std::string answer;  // the text, or the error when `ok` is false
    bool ok;
  };
  // `sub` exists, so the `..` path resolves back to `hello.txt`. An empty path names the vault
  // folder itself. `plain` is a file, so `plain/x` fails with ENOTDIR.
  const Case cases[] = {
      {"hello.txt", "Hello, \xD0\xBC\xD0\xB8\xD1\x80\n", true},
      {"./sub/../hello.txt", "Hello, \xD0\xBC\xD0\xB8\xD1\x80\n", true},
      {"empty.txt", "", true},
      {"missing.txt", "Failed to read missing.txt: "s + kNoEntry, false},
      {"no/such/dir.txt", "Failed to read no/such/dir.txt: "s + kNoEntry, false},
      {"bad.txt", "Failed to read bad.txt: stream did not contain valid UTF-8", false},
      {"sub", "Failed to read sub: "s + kIsDir, false},
      {"", "Failed to read : "s + kIsDir, false},
      {"plain/x", "Failed to read plain/x: "s + kNotDir, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = vault::read_vault_file(v.dir, c.path);
    // On a mismatch the message shows the value that was answered, or the error.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value().dump() : r.error());
    if (c.ok) {
      EXPECT_EQ(r.value(), nlohmann::ordered_json(c.answer));
    } else {
      EXPECT_EQ(r.error(), c.answer);
    }
  }
}

// Another program can leave special files in the vault, or links to them: a read answers at once
// and reads only regular files. Each read runs in a child bounded in time and memory, since a
// read that blocks never returns and one of a device grows without end.
TEST(ReadVaultFile, RefusesAtOnceWhatIsNotARegularFile) {
  Vault v;
  stdfs::create_directories(v.dir);
  // One named pipe sits inside the vault, and a second sits outside it and is reached only through
  // `fifo-link`. The check must look at the link's target, not at the link.
  ASSERT_EQ(mkfifo((v.dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((v.tmp.dir / "outside-fifo").c_str(), 0600), 0);
  stdfs::create_symlink(v.tmp.dir / "outside-fifo", v.dir / "fifo-link");
  stdfs::create_symlink("/dev/zero", v.dir / "zero");
  stdfs::create_symlink("/dev/urandom", v.dir / "urandom");
  const std::string sock = (v.dir / "sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `addr` is zeroed, so copying the path without its NUL still leaves it terminated, as long as
  // at least one byte of `sun_path` stays free.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  // `bind` creates the socket file in the vault. The socket stays open until after the reads.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {"fifo", "Failed to read fifo: is a named pipe, not a regular file"},
      {"fifo-link", "Failed to read fifo-link: is a named pipe, not a regular file"},
      {"zero", "Failed to read zero: is a character device, not a regular file"},
      {"urandom", "Failed to read urandom: is a character device, not a regular file"},
      {"sock", "Failed to read sock: is a socket, not a regular file"},
  };
  // The device itself where the system lets us make one (as root, off a nodev mount).
  struct statvfs mount {};
  // If `mknod` succeeds but the mount is nodev, the node still exists but is left out of the
  // cases.
  if (mknod((v.dir / "dev").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 &&
      statvfs(v.dir.c_str(), &mount) == 0 && !(mount.f_flag & ST_NODEV)) {
    cases.push_back({"dev", "Failed to read dev: is a character device, not a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The child returns either the error or the number of bytes read, so a read that wrongly
    // succeeds still reports something that can be compared.
    const std::string answer = vault_test::in_child(
        [&] {
          auto r = vault::read_vault_file(v.dir, c.path);
          return r.ok() ? "read " + std::to_string(r.value().get_ref<const std::string&>().size()) +
                              " bytes"
                        : r.error();
        },
        vault_test::Bounds{3000, 256});
    EXPECT_EQ(answer, c.error);
  }
  close(listener);
  // Writing over a named pipe replaces it with a file, as over any file.
  ASSERT_TRUE(vault::write_vault_file(v.dir, "fifo", "now a file").ok());
  EXPECT_EQ(vault::read_vault_file(v.dir, "fifo").value(), "now a file");
}

TEST(WriteVaultFile, FailuresAnswerTheSystemTextAndKeepWhatWasThere) {
  Vault v;
  put_file(v.dir / "f.txt", "file");
  put_file(v.dir / "a" / "inner.txt", "inner");
  // The snapshot covers the whole profile, so the final check also catches changes made outside
  // the vault folder.
  const auto before = vault_test::snapshot(v.tmp.dir);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      // A file where a parent folder is needed: the folder step's text alone.
      {"f.txt/x.txt", kExists},
      {"f.txt/sub/x.txt", kNotDir},
      // A folder where the file would go: inside the command's text.
      {"a", "Failed to write a: "s + kIsDir},
      {"a/", "Failed to write a/: "s + kIsDir},
      // The vault folder itself is never replaced by a file.
      {"", "Failed to write : "s + kIsDir},
      {".", "Failed to write .: "s + kIsDir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = vault::write_vault_file(v.dir, c.path, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(vault_test::snapshot(v.tmp.dir), before);
}

TEST(WriteVaultFile, TheVaultFolderIsNotMadeIntoAFileOnANewProfile) {
  Vault v;
  // Here `v.dir` does not exist yet. The write must fail without creating it.
  EXPECT_EQ(vault::write_vault_file(v.dir, "", "x").error(), "Failed to write : "s + kIsDir);
  EXPECT_FALSE(stdfs::exists(v.dir));
}

TEST(CreateVaultFolder, CreatesTreesAndAcceptsAnExistingFolder) {
  Vault v;
  // An empty path creates the vault folder itself, and a later call on an existing folder still
  // succeeds.
  ASSERT_TRUE(vault::create_vault_folder(v.dir, "").ok());  // the vault itself, on a new profile
  EXPECT_TRUE(stdfs::is_directory(v.dir));
  auto r = vault::create_vault_folder(v.dir, "x\\y/z");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_TRUE(stdfs::is_directory(v.dir / "x" / "y" / "z"));
  EXPECT_TRUE(vault::create_vault_folder(v.dir, "x/y").ok());
  put_file(v.dir / "file", "keep");
  // A file where a folder should be gives the bare EEXIST or ENOTDIR text, and the file keeps its
  // content.
  EXPECT_EQ(vault::create_vault_folder(v.dir, "file").error(), kExists);
  EXPECT_EQ(vault::create_vault_folder(v.dir, "file/sub").error(), kNotDir);
  EXPECT_EQ(file_content(v.dir / "file"), "keep");
}

TEST(DeleteVaultEntry, RemovesFilesAndWholeFolders) {
  Vault v;
  put_file(v.dir / "one.txt", "1");
  put_file(v.dir / "tree" / "a" / "b" / "c.txt", "c");
  put_file(v.dir / "tree" / ".hidden", "h");
  put_file(v.dir / "stay.txt", "s");
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "one.txt").value().is_null());
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "tree").ok());
  // `raw_names` lists hidden names too, so this shows that `.hidden` went with `tree`.
  EXPECT_EQ(vault_test::raw_names(v.dir), (std::set<std::string>{"stay.txt"}));
  // Deleting something that does not exist answers the system text with no prefix.
  EXPECT_EQ(vault::delete_vault_entry(v.dir, "one.txt").error(), kNoEntry);
  EXPECT_EQ(vault::delete_vault_entry(v.dir, "no/such/thing").error(), kNoEntry);
}

TEST(DeleteVaultEntry, EmptyPathOrDotRemovesTheWholeVault) {
  // `a` exists, so `a/..` also resolves to the vault folder. Each path gets a fresh fixture
  // because the delete removes everything.
  for (const std::string path : {"", ".", "a/.."}) {
    SCOPED_TRACE("path \"" + path + "\"");
    Vault v;
    put_file(v.dir / "a" / "x.txt", "x");
    put_file(v.dir / "b.txt", "b");
    ASSERT_TRUE(vault::delete_vault_entry(v.dir, path).ok());
    EXPECT_FALSE(stdfs::exists(v.dir));
    EXPECT_TRUE(stdfs::is_directory(v.tmp.dir / "QIM"));
    EXPECT_EQ(vault::list_vault(v.dir).value(), nlohmann::ordered_json::array());
    // Listing a vault that was deleted answers an empty array and creates the folder again.
    EXPECT_TRUE(stdfs::is_directory(v.dir));
  }
}

// A link the path names, or one inside a removed folder, is removed, never followed: what it
// leads to stays, inside the vault or outside it. Links on the way to the named entry are
// followed, as by every command.
TEST(DeleteVaultEntry, RemovesLinksWithoutFollowingThem) {
  Vault v;
  put_file(v.tmp.dir / "outside" / "precious.txt", "p");
  put_file(v.tmp.dir / "outside" / "sub" / "s.txt", "s");
  put_file(v.dir / "target" / "t.txt", "t");
  stdfs::create_directory_symlink(v.tmp.dir / "outside", v.dir / "out-link");
  stdfs::create_directories(v.dir / "box");
  stdfs::create_directory_symlink(v.tmp.dir / "outside", v.dir / "box" / "inner-link");
  stdfs::create_symlink("target/t.txt", v.dir / "file-link");

  // `out-link` is on the way to `sub`, so it is followed, and the folder that gets deleted is
  // outside the vault.
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "out-link/sub").ok());
  EXPECT_FALSE(stdfs::exists(v.tmp.dir / "outside" / "sub"));
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "out-link").ok());
  // `box` holds a link to `outside`. Deleting `box` removes the link but leaves `precious.txt`, as
  // the check below confirms.
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "box").ok());
  ASSERT_TRUE(vault::delete_vault_entry(v.dir, "file-link").ok());
  EXPECT_EQ(vault_test::raw_names(v.dir), (std::set<std::string>{"target"}));
  EXPECT_EQ(file_content(v.tmp.dir / "outside" / "precious.txt"), "p");
  EXPECT_EQ(file_content(v.dir / "target" / "t.txt"), "t");
}

}  // namespace
