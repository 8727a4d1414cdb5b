// The vault at its bounds, from the main window's page of the shipped client: answers past the
// answer limit, and a delete while another program swaps a folder of the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e.hpp"

namespace {

using namespace e2e;
namespace stdfs = std::filesystem;
using nlohmann::json;

stdfs::path vault_of(const stdfs::path& work) {
  return work / "home" / "QIM" / "vault";
}

// A chain of `depth` folders with long names of control characters (six bytes of JSON text a
// character), and `files` empty files of such names at its bottom: a listing of megabytes of
// JSON made from a few thousand entries.
void make_wide_json_tree(const stdfs::path& dir, int depth, int files) {
  stdfs::create_directories(dir);
  const std::string controls(250, '\x01');
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    const std::string name = controls + "level";
    const int below = mkdirat(fd, name.c_str(), 0755) == 0
                          ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : -1;
    close(fd);
    fd = below;
  }
  ASSERT_GE(fd, 0);
  for (int i = 0; i < files; ++i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", i);
    const int file = openat(fd, (controls + digits).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    close(file);
  }
  close(fd);
}

// Files of gigabytes (sparse, so the test costs nothing) and a listing of more than 64 MiB of
// JSON are answered at once with their errors, and the client goes on answering.
TEST(VaultBounds, AnswersPastTheLimitAreRefusedAtOnceAndTheClientGoesOn) {
  const stdfs::path work = fresh_dir("vault-bounds");
  const stdfs::path vault = vault_of(work);
  for (const auto& [name, size] :
       {std::pair{"sparse-300m.bin", 300LL << 20}, std::pair{"sparse-3g.bin", 3LL << 30}}) {
    write_file(vault / name, "");
    ASSERT_EQ(truncate((vault / name).c_str(), size), 0);
  }
  write_file(vault / "small.txt", "small");
  // About 21 KB of JSON a file at the bottom of 12 levels: some 70 MiB in all.
  make_wide_json_tree(vault / "tree", 12, 3300);
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var out = [], millis = [];
    var calls = [['read_vault_file', {path: 'sparse-300m.bin'}],
                 ['read_vault_file', {path: 'sparse-3g.bin'}],
                 ['list_vault'],
                 ['get_version'],
                 ['read_vault_file', {path: 'small.txt'}]];
    for (var i = 0; i < calls.length; ++i) {
      var t = performance.now();
      out.push(await call(calls[i][0], calls[i][1]));
      millis.push(performance.now() - t);
    }
    await report('answers', {answers: out, millis: millis});
  )JS"));
  Client client = start_client({.working_dir = work});
  auto got = wait_report(svc, "answers", 60s);
  ASSERT_TRUE(got) << client_stderr(client);
  const std::string too_large = "would make an answer larger than 64 MiB";
  EXPECT_EQ((*got)["answers"],
            json::array({answer_error("Failed to read sparse-300m.bin: the file " + too_large),
                         answer_error("Failed to read sparse-3g.bin: the file " + too_large),
                         answer_error("the listing " + too_large), answer_value("0.1.39"),
                         answer_value("small")}));
  // At once: none of them read a file whole or built the whole listing.
  for (const auto& ms : (*got)["millis"]) EXPECT_LT(ms.get<double>(), 3000) << got->dump();
  EXPECT_FALSE(wait_exit(client, 0ms)) << "the client ended";
}

// The page deletes a folder while another program, as soon as the first file is gone, moves a
// folder of the tree away and puts a link to the user's own folder in its place: the delete
// removes what stood in the tree and never anything outside the vault.
TEST(VaultBounds, ADeleteStaysInTheVaultWhileAnotherProgramSwapsAFolder) {
  const stdfs::path work = fresh_dir("vault-swap");
  const stdfs::path vault = vault_of(work);
  const stdfs::path outside = work / "home" / "userdocs" / "s";
  constexpr int kFiles = 5000;  // enough for the swap to come while the delete is at work
  for (int i = 0; i < kFiles; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%04d", i);
    write_file(vault / "T" / "s" / name, "in the vault");
    write_file(outside / name, "the user's own");
  }
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (vault / "T" / "s").c_str(), IN_DELETE), 0);
  std::atomic<bool> swapped = false;
  std::thread other_program([&] {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return;
    // In one step, as the client sees it: the link made beside the folder trades places with it.
    std::error_code ec;
    stdfs::create_directory_symlink(outside, vault / "T" / "s-moved", ec);
    swapped = !ec && renameat2(AT_FDCWD, (vault / "T" / "s-moved").c_str(), AT_FDCWD,
                               (vault / "T" / "s").c_str(), RENAME_EXCHANGE) == 0;
  });
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var deleted = await call('delete_vault_entry', {path: 'T'});
    await report('answers', [deleted, await call('get_version')]);
  )JS"));
  Client client = start_client({.working_dir = work});
  auto got = wait_report(svc, "answers", 60s);
  other_program.join();
  close(watch);
  ASSERT_TRUE(got) << client_stderr(client);
  ASSERT_TRUE(swapped) << "the folder was not swapped";
  EXPECT_EQ((*got)[1], answer_value("0.1.39"));
  int kept = 0;
  for (const auto& e : stdfs::directory_iterator(outside)) kept += read_file(e) == "the user's own";
  EXPECT_EQ(kept, kFiles) << "the page's delete answered " << (*got)[0].dump();
  EXPECT_TRUE(stdfs::is_empty(vault / "T" / "s-moved"));
}

}  // namespace
