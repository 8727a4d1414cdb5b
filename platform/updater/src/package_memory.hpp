// The memory the package is downloaded into: reserved from its Content-Length, backed by huge
// pages, and faulted in ahead of the transfer that fills it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace updater::detail {

// Reserves `total` bytes in `buffer` (nothing above kMaxReserve, nor when the allocation fails;
// the buffer then grows as the body arrives) and asks for huge pages. True when reserved.
bool reserve_package(std::string& buffer, std::uint64_t total);

// Writing into fresh memory makes the kernel clear each page at its first touch, which took
// longer than the transfer itself. A thread of its own faults the reserved capacity in ahead of
// the writer; it keeps at most kWindow bytes past what has arrived, so a Content-Length that
// the body never fills claims no more memory than that.
class FaultAhead {
 public:
  static constexpr std::size_t kWindow = std::size_t{32} << 20;

  // `buffer`'s capacity must not move while this lives.
  explicit FaultAhead(const std::string& buffer);
  ~FaultAhead();
  FaultAhead(const FaultAhead&) = delete;
  FaultAhead& operator=(const FaultAhead&) = delete;

  // The buffer now holds `size` bytes.
  void arrived(std::size_t size);

 private:
  void run();

  std::uintptr_t begin_ = 0;  // whole pages inside the capacity
  std::uintptr_t end_ = 0;
  std::uintptr_t data_ = 0;  // where the buffer's bytes begin
  std::atomic<std::size_t> arrived_{0};
  std::thread thread_;
};

}  // namespace updater::detail
