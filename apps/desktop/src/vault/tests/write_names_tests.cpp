#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <set>
#include <string>

#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using vault_test::age_by_an_hour;
using vault_test::in_child;
using vault_test::kill_at_syscalls;
using vault_test::put_file;
using vault_test::raw_names;
using vault_test::Temps;
using vault_test::use_temps;
using vault_test::Vault;

// Every name the folder can hold is written and rewritten, whatever temporary file the write
// uses; a name too long for the folder gets the system's own text.
TEST(WriteVaultFile, EveryNameTheFolderHoldsIsWrittenAndRewritten) {
  struct Case {
    size_t length;
    std::string answer;
  };
  const Case cases[] = {
      {1, "second"},
      {200, "second"},
      {233, "second"},
      {234, "second"},
      {255, "second"},
      {256, "Failed to write " + std::string(256, 'n') + ": File name too long (os error 36)"},
  };
  for (Temps temps : {Temps::unnamed, Temps::named, Temps::unnamed_without_proc}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(vault_test::to_string(temps)) + ", " + std::to_string(c.length));
      Vault v;
      const std::string name(c.length, 'n');
      const std::string answer = in_child([&] {
        use_temps(temps);
        for (const char* content : {"first", "second"}) {
          auto written = vault::write_vault_file(v.dir, name, content);
          if (!written.ok()) return written.error();
        }
        auto read = vault::read_vault_file(v.dir, name);
        return read.ok() ? read.value().get<std::string>() : read.error();
      });
      EXPECT_EQ(answer, c.answer);
      const std::set<std::string> expected =
          c.length <= 255 ? std::set<std::string>{name} : std::set<std::string>{};
      EXPECT_EQ(raw_names(v.dir), expected);
    }
  }
}

// A write removes what writers that died before their rename left in the folder it writes to,
// and nothing else: only files of the temporaries' own name, once unchanged for some minutes.
TEST(WriteVaultFile, AWriteRemovesOnlyOldTemporariesOfItsOwnFolder) {
  const std::string ours = ".qim-tmp-0123456789abcdef";
  struct Case {
    std::string path;  // below the vault folder
    enum Kind { file, folder, link } kind;
    bool aged;
    bool removed;
  };
  const Case cases[] = {
      {ours, Case::file, true, true},
      {".qim-tmp-fedcba9876543210", Case::file, false, false},
      {".qim-tmp-0123456789abcde", Case::file, true, false},
      {".qim-tmp-0123456789abcdef0", Case::file, true, false},
      {".qim-tmp-0123456789ABCDEF", Case::file, true, false},
      {".qim-tmp-0123456789abcdeg", Case::file, true, false},
      {"qim-tmp-0123456789abcdef0", Case::file, true, false},
      {".f.txt.tmp-0123456789abcdef", Case::file, true, false},
      {".qim-tmp-1111111111111111", Case::folder, true, false},
      {".qim-tmp-2222222222222222", Case::link, true, false},
      {"sub/" + ours, Case::file, true, false},
  };
  Vault v;
  for (const Case& c : cases) {
    const stdfs::path p = v.dir / c.path;
    if (c.kind == Case::file) put_file(p, "left by a writer");
    if (c.kind == Case::folder) stdfs::create_directories(p);
    if (c.kind == Case::link) stdfs::create_symlink(ours, p);
    if (c.aged) age_by_an_hour(p);
  }
  ASSERT_TRUE(vault::write_vault_file(v.dir, "f.txt", "x").ok());
  for (const Case& c : cases) {
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(v.dir / c.path)), !c.removed) << c.path;
  }
}

// A write costs nothing that grows with its folder: the folder is searched for old temporaries
// once, at the first write into it, and later writes do not read it again (a process that reads
// a folder's names is killed here). A temporary still fresh at that search is looked at again by
// name, and removed by the first write after it has grown old.
TEST(WriteVaultFile, OnlyTheFirstWriteIntoAFolderReadsItsNames) {
  const std::string fresh = ".qim-tmp-00000000feedf00d";
  struct Case {
    const char* what;
    bool fresh_temporary;
  };
  const Case cases[] = {
      {"a folder of many files", false},
      {"a fresh temporary there", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vault v;
    for (int i = 0; i < 1000; ++i) put_file(v.dir / "many" / ("n" + std::to_string(i)), "n");
    if (c.fresh_temporary) put_file(v.dir / "many" / fresh, "left by a writer");
    const std::string answer = in_child([&] {
      auto first = vault::write_vault_file(v.dir, "many/first.txt", "1");
      if (!first.ok()) return first.error();
      if (c.fresh_temporary) age_by_an_hour(v.dir / "many" / fresh);
      kill_at_syscalls({__NR_getdents64, __NR_getdents});
      for (const char* name : {"many/second.txt", "many/first.txt"}) {
        auto later = vault::write_vault_file(v.dir, name, "2");
        if (!later.ok()) return later.error();
      }
      return std::string("written");
    });
    EXPECT_EQ(answer, "written");
    EXPECT_EQ(raw_names(v.dir / "many").count(fresh), 0u);
    EXPECT_EQ(raw_names(v.dir / "many").size(), 1002u);
  }
}

}  // namespace
