// Streaming the package into memory, then verification and installation.
#include <cstdint>
#include <optional>
#include <string>

#include "http.hpp"
#include "install.hpp"
#include "limits.hpp"
#include "package_memory.hpp"
#include "protocol.hpp"
#include "signature.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

common::Result<std::string> fetch(const AvailableUpdate& update, const ChunkCallback& on_chunk) {
  std::string package;
  std::optional<detail::FaultAhead> ahead;
  std::optional<std::uint64_t> total;
  std::optional<long> bad_status;
  bool too_large = false;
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
    too_large = total && *total > PACKAGE_BODY_LIMIT;
    if (too_large) return false;
    if (total && detail::reserve_package(package, *total)) ahead.emplace(package);
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    too_large = chunk.size() > PACKAGE_BODY_LIMIT - package.size();
    if (too_large) return false;
    if (on_chunk) on_chunk(chunk.size(), total);
    // More than the reservation would move the buffer under the faulting thread.
    if (ahead && chunk.size() > package.capacity() - package.size()) ahead.reset();
    package.append(chunk);
    if (ahead) ahead->arrived(package.size());
    return true;
  };
  auto head = detail::http_get(req);
  ahead.reset();
  if (!head) return common::err(head.error());
  if (bad_status) return common::err(download_status_error(*bad_status));
  if (too_large) {
    return common::err("the update package is larger than " + std::to_string(PACKAGE_BODY_LIMIT) +
                       " bytes");
  }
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
  // Download, check, write and start the installer on the blocking pool, where waiting for an
  // installer that another download is starting holds up no worker; nothing reaches the disk
  // before the signature verified.
  auto job = [&]() -> common::Result<void> {
    auto package = fetch_all(update, on_chunk, on_finish);
    if (!package) return common::err(package.error());
    auto verified = verify_signature(package.value(), update.signature, update.pubkey);
    if (!verified) return common::err(verified.error());
    return install_update(package.value(), update.install);
  };
  co_return co_await runtime::run_blocking(job);
}

}  // namespace updater
