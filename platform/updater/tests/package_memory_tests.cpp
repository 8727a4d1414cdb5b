// The package's memory: reserved from its length and faulted in just ahead of the body, and
// memory that runs out. This binary links the shipped copy of the updater, whose package limit is
// above the lengths claimed here.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "https_server.hpp"
#include "os/processes.hpp"
#include "run_task.hpp"
#include "transfer_support.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::package_at;
using testing::run;

using PackageMemory = testing::ServerTest;

// The resident bytes of the mappings about `size` bytes long (the package's reserved buffer, which
// advising huge pages may have split in up to three), or nullopt when there is none. Reading the
// buffer's own mappings keeps the figure apart from what the rest of the process (a sanitizer's
// shadow, the server's threads) makes resident.
std::optional<std::uint64_t> resident_in_mappings_of(std::uint64_t size) {
  constexpr std::uint64_t kSlack = std::uint64_t{4} << 20;
  std::ifstream in("/proc/self/smaps");
  std::optional<std::uint64_t> resident;
  bool counted = false;
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2) {
      const std::uint64_t length = end - begin;
      counted = length + kSlack >= size && length <= size + kSlack;
    } else if (counted && line.starts_with("Rss:")) {
      resident = resident.value_or(0) + std::stoull(line.substr(4)) * 1024;
    }
  }
  return resident;
}

// The package's memory is reserved from its Content-Length and faulted in ahead of the body, but
// only a little ahead: a length the body never fills does not make the memory resident.
TEST_F(PackageMemory, FollowsTheBody) {
  std::string body(size_t{48} << 20, '\0');
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
  server.route("/whole", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  auto whole =
      run(testing::fetch(package_at(url("/whole")), std::make_shared<std::atomic<int>>(0)));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_TRUE(whole.value() == body);

  const std::uint64_t claimed = std::uint64_t{1} << 30;
  server.route("/false-length",
               testing::hang(gate, {.prefix = std::string(1 << 20, 'x'), .length = claimed}));
  auto chunks = std::make_shared<std::atomic<int>>(0);
  auto hanging = testing::start(testing::fetch(package_at(url("/false-length")), chunks));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (*chunks == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(500ms);  // the megabyte arrives, the faulting runs ahead of it
  const auto resident = resident_in_mappings_of(claimed);
  gate.open();
  ASSERT_EQ(hanging.wait_for(testing::kBound), std::future_status::ready);
  EXPECT_FALSE(hanging.get().ok());
  EXPECT_GT(*chunks, 0);
  ASSERT_TRUE(resident) << "no buffer was reserved for the claimed " << claimed << " bytes";
  EXPECT_LT(*resident, std::uint64_t{128} << 20) << "of " << claimed << " claimed";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Caps the process's address space at what it uses now and `room` more.
void limit_address_space(std::uint64_t room) {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) std::abort();
  limit.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + room;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
}

// Memory that runs out while a package without a length arrives (below the package limit) ends
// the download with the system's text. A child process caps its address space once the transfer
// is under way, so that the growing package is what finds no room.
TEST_F(PackageMemory, RunningOutOfMemoryEndsTheDownload) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator does not fail under an address limit";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child needs its own runtime threads
  // Past 16 MiB the package's buffer grows to 32 MiB, more than the room left.
  auto served = std::make_shared<std::atomic<std::uint64_t>>(0);
  server.route("/p", testing::sized_body("MZ", std::uint64_t{40} << 20, true, served));
  EXPECT_EXIT(
      {
        bool limited = false;
        auto r = run(download(package_at(url("/p")),
                              [&limited](size_t, std::optional<std::uint64_t>) {
                                if (!std::exchange(limited, true))
                                  limit_address_space(std::uint64_t{16} << 20);
                              },
                              {}));
        std::fprintf(stderr, "%s\n", r.ok() ? "downloaded" : r.error().c_str());
        os::exit_process(r.ok() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "Cannot allocate memory \\(os error 12\\)");
}

}  // namespace
}  // namespace updater
