// The answer limit: a file or a listing whose answer would be larger than a page call may be is
// answered with an error at once, never built whole.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/command.hpp"
#include "vault/tests/support.hpp"
#include "vault/vault.hpp"

namespace {

namespace stdfs = std::filesystem;
using vault_test::in_child;
using vault_test::put_file;
using vault_test::TempDir;

constexpr size_t kLimit = shell::BRIDGE_MESSAGE_LIMIT;
// What the shell puts around an answer's value: {"ok":true,"value":...}.
const size_t kFrame = std::string(R"({"ok":true,"value":})").size();
// The most content a plain-text file can have: its JSON string has two quotes.
const size_t kMaxPlain = kLimit - kFrame - 2;

std::string too_large(const std::string& path) {
  return "Failed to read " + path + ": the file would make an answer larger than 64 MiB";
}
const char* const kListTooLarge = "the listing would make an answer larger than 64 MiB";

void make_sparse(const stdfs::path& path, off_t size) {
  put_file(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Content right at the limit is answered whole; a byte more (of plain text or of characters the
// JSON text must escape) is refused with the read's error.
TEST(ReadVaultFile, AnswersUpToTheLimitAndRefusesMore) {
  TempDir tmp(vault_test::memory_dir());
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  struct Case {
    std::string name;
    size_t size;
    char fill;
    bool fits;
  };
  const Case cases[] = {
      {"plain-fits", kMaxPlain, 'a', true},
      {"plain-over", kMaxPlain + 1, 'a', false},
      // A control character is six bytes of JSON text, a quote two.
      {"controls-fit", kMaxPlain / 6, '\x01', true},
      {"controls-over", kMaxPlain / 6 + 1, '\x01', false},
      {"quotes-fit", kMaxPlain / 2, '"', true},
      {"quotes-over", kMaxPlain / 2 + 1, '"', false},
  };
  ASSERT_EQ(kMaxPlain % 6, 0u) << "the cases assume the limit divides";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(vault / c.name, std::string(c.size, c.fill));
    auto r = vault::read_vault_file(vault, c.name);
    ASSERT_EQ(r.ok(), c.fits) << (r.ok() ? "answered" : r.error());
    if (c.fits) {
      EXPECT_EQ(r.value().get_ref<const std::string&>().size(), c.size);
    } else {
      EXPECT_EQ(r.error(), too_large(c.name));
    }
    stdfs::remove(vault / c.name);
  }
}

// A file larger than the limit is refused from its size alone: not one byte of it is read, so
// a sparse file of gigabytes answers at once.
TEST(ReadVaultFile, RefusesALargerFileWithoutReadingIt) {
  TempDir tmp;
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  const off_t sizes[] = {static_cast<off_t>(kMaxPlain + 1), 300LL << 20, 3LL << 30};
  for (off_t size : sizes) {
    SCOPED_TRACE(size);
    make_sparse(vault / "sparse.bin", size);
    stdfs::create_symlink("sparse.bin", vault / "link");
    for (const std::string path : {"sparse.bin", "link"}) {
      const std::string answer = in_child(
          [&] {
            vault_test::kill_at_syscalls({__NR_read, __NR_readv, __NR_pread64, __NR_preadv});
            auto r = vault::read_vault_file(vault, path);
            return r.ok() ? std::string("answered") : r.error();
          },
          vault_test::Bounds{5000, 64});
      EXPECT_EQ(answer, too_large(path));
    }
    stdfs::remove(vault / "link");
  }
}

// A file that another program makes larger while it is read is read up to the limit and no
// further, and answers the same error.
TEST(ReadVaultFile, AFileGrowingWhileReadStopsAtTheLimit) {
  TempDir tmp;
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  put_file(vault / "growing.log", "small at first");
  const std::string answer = in_child(
      [&] {
        bool grown = false;
        vault_test::before_syscalls({__NR_read}, [&](const seccomp_data&) {
          if (!std::exchange(grown, true)) truncate((vault / "growing.log").c_str(), 1LL << 30);
        });
        auto r = vault::read_vault_file(vault, "growing.log");
        return r.ok() ? "read " + std::to_string(r.value().get_ref<const std::string&>().size())
                      : r.error();
      },
      vault_test::Bounds{10000, 256});
  EXPECT_EQ(answer, too_large("growing.log"));
}

// Reading a file costs about its size in memory: no buffer grown by doubling, no copy of the
// content between the read, its check and the answer's value.
TEST(ReadVaultFile, MemoryStaysNearTheFileSize) {
  TempDir tmp(vault_test::memory_dir());
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  constexpr long kMiB = 48;
  put_file(vault / "big.txt", std::string(kMiB << 20, 'x'));
  const std::string answer = in_child([&] {
    // The peak starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    auto r = vault::read_vault_file(vault, "big.txt");
    const long peak = status_kib("VmHWM:");
    if (!r.ok()) return r.error();
    return "+" + std::to_string((peak - before) >> 10) + " MiB";
  });
  long grown = -1;
  ASSERT_EQ(std::sscanf(answer.c_str(), "+%ld MiB", &grown), 1) << answer;
  EXPECT_LE(grown, kMiB + 4) << answer;
}

// A listing is summed up while it is walked: one whose answer stays within the limit is
// answered, one that would pass it stops there with an error. The fixture's sizes come from the
// JSON writer's text of its names: an entry is {"path":..,"kind":..,"name":..} and a comma, and
// a path is its names' text joined by "/".
TEST(ListVault, AnswersUpToTheLimitAndStopsPastIt) {
  TempDir tmp(vault_test::memory_dir());
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  auto json_of = [](const std::string& text) { return nlohmann::json(text).dump().size() - 2; };
  auto entry = [](size_t path_json, size_t kind, size_t name_json) {
    return std::string(R"({"path":"","kind":"","name":""},)").size() + path_json + kind + name_json;
  };
  // Files at the bottom of a chain of folders named with quotes (two bytes of JSON each): paths
  // of kilobytes, so a few thousand entries reach the limit.
  constexpr int kDepth = 30;
  const std::string level = std::string(250, '"') + "lvl";
  const size_t level_json = json_of(level);
  // The frame and the array's brackets, less the comma after the last entry.
  size_t total = kFrame + 1;
  for (int k = 1; k <= kDepth; ++k) total += entry(k * level_json + (k - 1), 6, level_json);
  auto file_name = [](size_t i) {
    std::string digits = std::to_string(i);
    return std::string(250, '"') + std::string(5 - std::min<size_t>(5, digits.size()), '0') +
           digits;
  };
  const size_t file_json = json_of(file_name(0));
  const size_t per_file = entry(kDepth * (level_json + 1) + file_json, 4, file_json);
  std::vector<std::string> files((kLimit - total - 1024) / per_file);
  for (size_t i = 0; i < files.size(); ++i) files[i] = file_name(i);
  vault_test::make_deep_tree(vault, kDepth, level, files);
  total += files.size() * per_file;
  // Files of letters in the vault folder take the rest, each 36 bytes and twice its name; the
  // total's parity is the fixture's, so the rest makes it the limit or a byte below.
  const size_t target = kLimit - (kLimit - total) % 2;
  size_t rest = target - total;
  for (int i = 0; rest >= 38 + 436; ++i, rest -= 436) {
    const std::string pad = "pad" + std::to_string(i);
    put_file(vault / (pad + std::string(200 - pad.size(), 'z')), "");
  }
  const std::string last((rest - 36) / 2, 'y');
  put_file(vault / last, "");
  {
    auto r = vault::list_vault(vault);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(kFrame + r.value().dump().size(), target);
  }
  // Two bytes more (one in the path, one in the name) pass the limit.
  stdfs::rename(vault / last, vault / (last + "y"));
  auto r = vault::list_vault(vault);
  ASSERT_FALSE(r.ok()) << r.value().size() << " entries";
  EXPECT_EQ(r.error(), kListTooLarge);
}

// A tree far deeper than any path (made by another program): deleting it removes it whole, and
// its listing, which would answer paths of gigabytes, stops at the limit with the error.
TEST(VaultTree, ATreeOfAHundredThousandLevelsIsDeletedAndItsListingStops) {
  TempDir tmp(vault_test::memory_dir());
  const stdfs::path vault = tmp.dir / "QIM" / "vault";
  vault_test::make_deep_tree(vault, 100000, "d", {"leaf.txt"});
  const std::string answer = in_child(
      [&] {
        auto listed = vault::list_vault(vault);
        if (listed.ok()) return "listed " + std::to_string(listed.value().size()) + " entries";
        auto deleted = vault::delete_vault_entry(vault, "d");
        return listed.error() + "; " + (deleted.ok() ? "deleted" : deleted.error());
      },
      vault_test::Bounds{30000, 512});
  EXPECT_EQ(answer, std::string(kListTooLarge) + "; deleted");
  EXPECT_EQ(vault_test::raw_names(vault), std::set<std::string>{});
}

}  // namespace
