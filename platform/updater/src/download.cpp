// Streaming the package into memory, then verification and installation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>

#include "http.hpp"
#include "os/os.hpp"
#include "updater/protocol.hpp"
#include "updater/signature.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

// Reserving more than this up front is left to growth, so a wild Content-Length cannot make
// the allocation itself fail.
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 31;

// Writing hundreds of MiB into fresh memory costs a page fault per 4 KiB page, which took more
// time than the transfer itself; with huge pages it is one fault per 2 MiB. Pages are still
// only taken as the package arrives.
void prefer_huge_pages(std::string& buffer) {
  constexpr size_t kWorthIt = size_t{16} << 20;
  if (buffer.capacity() < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + buffer.capacity()) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

common::Result<std::string> fetch(const AvailableUpdate& update, const ChunkCallback& on_chunk) {
  std::string package;
  std::optional<std::uint64_t> total;
  std::optional<long> bad_status;
  detail::GetRequest req;
  req.url = update.download_url;
  req.accept = "application/octet-stream";
  req.client = update.client;
  req.on_head = [&](const detail::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      bad_status = head.status;
      return false;
    }
    total = content_length_total(head.content_length);
    if (total && *total <= kMaxReserve) {
      try {
        package.reserve(static_cast<size_t>(*total));
        prefer_huge_pages(package);
      } catch (const std::bad_alloc&) {
      }
    }
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    if (on_chunk) on_chunk(chunk.size(), total);
    package.append(chunk);
    return true;
  };
  auto head = detail::http_get(req);
  if (!head) return common::err(head.error());
  if (bad_status) return common::err(download_status_error(*bad_status));
  return package;
}

common::Result<std::string> fetch_all(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                      const FinishCallback& on_finish) {
  auto package = fetch(update, on_chunk);
  if (package && on_finish) on_finish();
  return package;
}

}  // namespace

runtime::Task<common::Result<std::string>> download(AvailableUpdate update, ChunkCallback on_chunk,
                                                    FinishCallback on_finish) {
  // The callbacks run on the blocking thread that drives the transfer, one at a time in order.
  auto job = [&] { return fetch_all(update, on_chunk, on_finish); };
  co_return co_await runtime::run_blocking(job);
}

runtime::Task<common::Result<void>> download_and_install(AvailableUpdate update,
                                                         ChunkCallback on_chunk,
                                                         FinishCallback on_finish) {
  // Download, check and write the installer on the blocking pool; nothing reaches the disk before
  // the signature verified.
  auto job = [&]() -> common::Result<InstallCommand> {
    auto package = fetch_all(update, on_chunk, on_finish);
    if (!package) return common::err(package.error());
    auto verified = verify_signature(package.value(), update.signature, update.pubkey);
    if (!verified) return common::err(verified.error());
    return prepare_install(package.value(), update.install, os::temp_dir());
  };
  auto command = co_await runtime::run_blocking(job);
  if (!command) {
    common::Result<void> failed = common::err(command.error());
    co_return failed;
  }
  // The clean-up and the end of the process happen back in the task.
  start_installer_and_exit(command.value(), update.install);
}

}  // namespace updater
