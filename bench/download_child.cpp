// bench_download URL: the measured side of the download figure. A program of its own, linking
// only what the download needs, as curl on the other side is: its start, peak RSS and exit are
// the updater's. Prints the package's size and the peak RSS in KiB.
#include <sys/resource.h>

#include <cstdio>
#include <future>

#include "runtime/runtime.hpp"
#include "updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_download URL\n");
    return 2;
  }
  updater::AvailableUpdate up;
  up.download_url = argv[1];
  std::promise<common::Result<std::string>> done;
  auto got = done.get_future();
  runtime::spawn_task([](updater::AvailableUpdate u,
                         std::promise<common::Result<std::string>>& p) -> runtime::Task<void> {
    p.set_value(co_await updater::download(std::move(u), nullptr, nullptr));
  }(std::move(up), done));
  auto r = got.get();
  if (!r.ok()) {
    std::fprintf(stderr, "bench_download: %s\n", r.error().c_str());
    return 1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%zu %ld\n", r.value().size(), ru.ru_maxrss);
  return 0;
}
