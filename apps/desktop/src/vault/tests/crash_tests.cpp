#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using vault_test::age_by_an_hour;
using vault_test::file_content;
using vault_test::in_child;
using vault_test::kill_at_syscalls;
using vault_test::link_syscalls;
using vault_test::put_file;
using vault_test::raw_names;
using vault_test::rename_syscalls;
using vault_test::TempDir;
using vault_test::Temps;
using vault_test::use_temps;
using vault_test::Vault;

mode_t mode_of(const stdfs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Whether the file holds `a` or `b` whole. Read in small pieces: after every fork a large buffer
// would cost a page fault per page on its first refill, which outweighs the trial itself.
bool holds_one_of(const stdfs::path& path, std::string_view a, std::string_view b) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char piece[16384];
  size_t at = 0;
  bool is_a = true, is_b = true;
  for (ssize_t n; (is_a || is_b) && (n = read(fd, piece, sizeof piece)) > 0; at += n) {
    const std::string_view got(piece, static_cast<size_t>(n));
    is_a = is_a && a.substr(at, got.size()) == got;
    is_b = is_b && b.substr(at, got.size()) == got;
  }
  close(fd);
  return (is_a && at == a.size()) || (is_b && at == b.size());
}

// Writers replacing a 1 MiB file are killed at seeded random moments. After every kill the file
// holds the old or the new content whole; whatever a kill left is removed by a later run's write
// once it is old enough (here aged at once), so at the end one more write leaves only the file.
TEST(WriteVaultFile, WritersKilledAtRandomLeaveAWholeFileAndNoStrayTemporary) {
  constexpr unsigned kSeed = 14;
  constexpr int kTrials = 200;
  const std::string old_content(1 << 20, 'o');
  const std::string new_content((1 << 20) + 17, 'n');
  for (Temps temps : {Temps::unnamed, Temps::named}) {
    SCOPED_TRACE(to_string(temps));
    // Hundreds of megabyte writes: what is tried is the kill, not the disk.
    TempDir tmp(vault_test::memory_dir());
    const stdfs::path vault = tmp.dir / "QIM" / "vault";
    const stdfs::path folder = vault / "data";
    // The kill moments spread over about two writes. Those writes run in a process of their
    // own, like the writers killed below: the write at the end is then this process's first into
    // the folder, as a new run's would be.
    const std::string two_writes = in_child([&] {
      const auto started = std::chrono::steady_clock::now();
      for (int i = 0; i < 4; ++i) {
        if (!vault::write_vault_file(vault, "data/file.bin", old_content).ok()) return "-1"s;
      }
      return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count() /
                            2);
    });
    const auto span = std::chrono::microseconds(std::stoll(two_writes));
    ASSERT_GE(span.count(), 0) << "the first writes failed";
    std::mt19937 rng(kSeed);
    std::set<std::string> left;  // every temporary a kill left
    for (int trial = 0; trial < kTrials; ++trial) {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        use_temps(temps);
        (void)!write(ready[1], "r", 1);
        for (bool flip = false;; flip = !flip) {
          (void)vault::write_vault_file(vault, "data/file.bin", flip ? old_content : new_content);
        }
      }
      char byte;
      const bool writing = read(ready[0], &byte, 1) == 1;
      close(ready[0]);
      close(ready[1]);
      if (writing) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
      }
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(writing && WIFSIGNALED(status));
      ASSERT_TRUE(holds_one_of(folder / "file.bin", old_content, new_content))
          << "seed " << kSeed << ", trial " << trial << ": "
          << stdfs::file_size(folder / "file.bin") << " bytes";
      for (const std::string& name : raw_names(folder)) {
        if (name != "file.bin" && left.insert(name).second) age_by_an_hour(folder / name);
      }
    }
    std::cout << kTrials << " kills of " << to_string(temps) << " writes left " << left.size()
              << " temporaries\n";
    EXPECT_EQ(vault::list_vault(vault).value().dump(),
              R"([{"path":"data","kind":"folder","name":"data"},)"
              R"({"path":"data/file.bin","kind":"file","name":"file.bin"}])");
    ASSERT_TRUE(vault::write_vault_file(vault, "data/file.bin", new_content).ok());
    EXPECT_EQ(raw_names(folder), (std::set<std::string>{"file.bin"}));
  }
}

// What a writer killed at each step before its rename leaves: with an unnamed file nothing
// until the file is named, an instant before the rename; a named temporary from the start
// otherwise. A temporary is hidden, kept while it is fresh (its writer may still be at work)
// and removed by a write into the folder once it is old.
TEST(WriteVaultFile, AWriterKilledBeforeItsRenameLeavesAtMostAHiddenTemporary) {
  struct Case {
    Temps temps;
    std::vector<long> killed_at;
    bool leaves_temporary;
  };
  const Case cases[] = {
      {Temps::unnamed, link_syscalls(), false},
      {Temps::unnamed, rename_syscalls(), true},
      {Temps::named, rename_syscalls(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.temps)) +
                 (c.leaves_temporary ? ", at rename" : ", at link"));
    Vault v;
    put_file(v.dir / "f.txt", "old");
    const std::string answer = in_child([&] {
      use_temps(c.temps);
      kill_at_syscalls(c.killed_at);
      auto r = vault::write_vault_file(v.dir, "f.txt", "new");
      return r.ok() ? std::string("finished") : r.error();
    });
    EXPECT_EQ(answer, "killed by signal " + std::to_string(SIGSYS));
    EXPECT_EQ(file_content(v.dir / "f.txt"), "old");
    std::set<std::string> names = raw_names(v.dir);
    names.erase("f.txt");
    ASSERT_EQ(names.size(), c.leaves_temporary ? 1u : 0u);
    EXPECT_EQ(vault::list_vault(v.dir).value().size(), 1u);
    ASSERT_TRUE(vault::write_vault_file(v.dir, "f.txt", "newer").ok());
    EXPECT_EQ(raw_names(v.dir).size(), names.size() + 1) << "a fresh temporary is kept";
    for (const std::string& name : names) {
      EXPECT_EQ(name[0], '.') << name;
      age_by_an_hour(v.dir / name);
    }
    ASSERT_TRUE(vault::write_vault_file(v.dir, "f.txt", "newest").ok());
    EXPECT_EQ(raw_names(v.dir), (std::set<std::string>{"f.txt"}));
    EXPECT_EQ(file_content(v.dir / "f.txt"), "newest");
  }
}

// A write that fails part-way (here: the file-size limit) keeps the old content and leaves no
// temporary file behind, also when the file has an old temporary's name.
TEST(WriteVaultFile, AFailedWriteKeepsTheOldContentAndCleansUp) {
  for (const std::string name : {"f.txt", ".qim-tmp-0123456789abcdef"}) {
    SCOPED_TRACE(name);
    Vault v;
    put_file(v.dir / name, "old content");
    age_by_an_hour(v.dir / name);
    const std::string answer = in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      auto r = vault::write_vault_file(v.dir, name, std::string(10000, 'x'));
      return r.ok() ? std::string("ok") : r.error();
    });
    EXPECT_EQ(answer, "Failed to write " + name + ": File too large (os error 27)");
    EXPECT_EQ(file_content(v.dir / name), "old content");
    EXPECT_EQ(raw_names(v.dir), (std::set<std::string>{name}));
  }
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
