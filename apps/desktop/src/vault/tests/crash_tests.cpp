#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using vault_test::file_content;
using vault_test::put_file;
using vault_test::raw_names;
using vault_test::TempDir;

struct Vault {
  TempDir tmp;
  stdfs::path dir = tmp.dir / "QIM" / "vault";
};

mode_t mode_of(const stdfs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Runs `body` in a child process and gives back what it wrote to the pipe.
template <class F>
std::string in_child(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return out;
}

// A writer killed at any moment leaves the old or the new content whole, never a mix or
// nothing, and the listing never shows its temporary files.
TEST(WriteVaultFile, AWriterKilledAtRandomLeavesACompleteContent) {
  Vault v;
  const std::string old_content(3 << 20, 'o');
  const std::string new_content((2 << 20) + 17, 'n');
  ASSERT_TRUE(vault::write_vault_file(v.dir, "data/file.bin", old_content).ok());
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (bool flip = false;; flip = !flip) {
        (void)vault::write_vault_file(v.dir, "data/file.bin", flip ? old_content : new_content);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto read = vault::read_vault_file(v.dir, "data/file.bin");
    ASSERT_TRUE(read.ok()) << read.error();
    const std::string got = read.value();
    ASSERT_TRUE(got == old_content || got == new_content)
        << "round " << round << ": " << got.size() << " bytes";
  }
  auto list = vault::list_vault(v.dir).value();
  EXPECT_EQ(list.dump(), R"([{"path":"data","kind":"folder","name":"data"},)"
                         R"({"path":"data/file.bin","kind":"file","name":"file.bin"}])");
}

// A write that fails part-way (here: the file-size limit) keeps the old content and leaves no
// temporary file behind.
TEST(WriteVaultFile, AFailedWriteKeepsTheOldContentAndCleansUp) {
  Vault v;
  put_file(v.dir / "f.txt", "old content");
  const std::string answer = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = vault::write_vault_file(v.dir, "f.txt", std::string(10000, 'x'));
    return r.ok() ? std::string("ok") : r.error();
  });
  EXPECT_EQ(answer, "Failed to write f.txt: File too large (os error 27)");
  EXPECT_EQ(file_content(v.dir / "f.txt"), "old content");
  EXPECT_EQ(raw_names(v.dir), (std::set<std::string>{"f.txt"}));
}

TEST(WriteVaultFile, KeepsThePermissionsOfTheFile) {
  Vault v;
  put_file(v.dir / "private.txt", "old");
  stdfs::permissions(v.dir / "private.txt", static_cast<stdfs::perms>(0640));
  ASSERT_TRUE(vault::write_vault_file(v.dir, "private.txt", "new").ok());
  EXPECT_EQ(mode_of(v.dir / "private.txt"), 0640u);
  // A new file gets the usual mode under the process's mask.
  const mode_t mask = umask(022);
  ASSERT_TRUE(vault::write_vault_file(v.dir, "fresh.txt", "x").ok());
  umask(mask);
  EXPECT_EQ(mode_of(v.dir / "fresh.txt"), 0644u);
}

// A file the writer may not write is refused as an in-place write would be, though the folder
// would let the writer replace it.
TEST(WriteVaultFile, RefusesAFileTheWriterMayNotWrite) {
  Vault v;
  constexpr uid_t kNobody = 65534;
  put_file(v.dir / "ro.txt", "read only");
  stdfs::permissions(v.dir / "ro.txt", static_cast<stdfs::perms>(0444));
  for (auto p = v.dir; p != v.tmp.dir.parent_path(); p = p.parent_path()) {
    ASSERT_EQ(chown(p.c_str(), geteuid() == 0 ? kNobody : geteuid(), -1), 0);
  }
  ASSERT_EQ(chown((v.dir / "ro.txt").c_str(), geteuid() == 0 ? kNobody : geteuid(), -1), 0);
  const std::string answer = in_child([&] {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
      return std::string("setuid");
    auto r = vault::write_vault_file(v.dir, "ro.txt", "changed");
    return r.ok() ? std::string("ok") : r.error();
  });
  EXPECT_EQ(answer, "Failed to write ro.txt: Permission denied (os error 13)");
  EXPECT_EQ(file_content(v.dir / "ro.txt"), "read only");
}

// A link stays a link: the file it leads to gets the content, through chains and relative
// targets, and a dangling link's target is created.
TEST(WriteVaultFile, WritesThroughLinksToTheirTarget) {
  Vault v;
  put_file(v.dir / "real" / "target.txt", "old");
  stdfs::create_symlink("real/target.txt", v.dir / "link");
  stdfs::create_symlink("link", v.dir / "link-to-link");
  stdfs::create_directories(v.dir / "sub");
  stdfs::create_symlink("../real/target.txt", v.dir / "sub" / "up-link");
  stdfs::create_symlink("made-by-write.txt", v.dir / "dangling");
  stdfs::create_symlink("loop-b", v.dir / "loop-a");
  stdfs::create_symlink("loop-a", v.dir / "loop-b");

  ASSERT_TRUE(vault::write_vault_file(v.dir, "link", "one").ok());
  EXPECT_EQ(file_content(v.dir / "real" / "target.txt"), "one");
  ASSERT_TRUE(vault::write_vault_file(v.dir, "link-to-link", "two").ok());
  EXPECT_EQ(file_content(v.dir / "real" / "target.txt"), "two");
  ASSERT_TRUE(vault::write_vault_file(v.dir, "sub/up-link", "three").ok());
  EXPECT_EQ(file_content(v.dir / "real" / "target.txt"), "three");
  ASSERT_TRUE(vault::write_vault_file(v.dir, "dangling", "four").ok());
  EXPECT_EQ(file_content(v.dir / "made-by-write.txt"), "four");
  for (const char* link : {"link", "link-to-link", "sub/up-link", "dangling"}) {
    EXPECT_TRUE(stdfs::is_symlink(v.dir / link)) << link;
  }
  EXPECT_EQ(vault::write_vault_file(v.dir, "loop-a", "x").error(),
            "Failed to write loop-a: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(raw_names(v.dir / "real"), (std::set<std::string>{"target.txt"}));
}

}  // namespace
