#include "package_memory.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

#include "os/memory.hpp"

namespace updater::detail {
namespace {

// Reserving more than this up front is left to growth, so a wild Content-Length cannot make
// the allocation itself fail.
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 31;
// Below this the page faults cost too little to be worth huge pages or a thread.
constexpr std::size_t kWorthIt = std::size_t{16} << 20;
// Faulted in per call: one huge page.
constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;
constexpr std::size_t kStop = std::numeric_limits<std::size_t>::max();

struct Pages {
  std::uintptr_t begin = 0, end = 0;
};

// The whole pages inside `buffer`'s capacity.
Pages whole_pages(const std::string& buffer) {
  const auto page = static_cast<std::uintptr_t>(os::page_size());
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  Pages p{(start + page - 1) & ~(page - 1), (start + buffer.capacity()) & ~(page - 1)};
  if (p.end < p.begin) p.end = p.begin;
  return p;
}

}  // namespace

bool reserve_package(std::string& buffer, std::uint64_t total) {
  if (total > kMaxReserve) return false;
  try {
    buffer.reserve(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With huge pages a fault takes 2 MiB instead of 4 KiB. Pages are still only taken as the
  // package arrives (or just ahead of it, FaultAhead).
  auto pages = whole_pages(buffer);
  if (buffer.capacity() >= kWorthIt && pages.end > pages.begin) {
    os::advise_huge_pages(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin);
  }
  return true;
}

FaultAhead::FaultAhead(const std::string& buffer) {
  auto pages = whole_pages(buffer);
  begin_ = pages.begin;
  end_ = pages.end;
  data_ = reinterpret_cast<std::uintptr_t>(buffer.data());
  if (buffer.capacity() < kWorthIt || end_ <= begin_) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the writer takes the faults itself.
  }
}

FaultAhead::~FaultAhead() {
  arrived_.store(kStop);
  arrived_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FaultAhead::arrived(std::size_t size) {
  // The faulting thread waits for whole steps: it is woken once a step, not once a chunk.
  const std::size_t before = arrived_.exchange(size);
  if (before / kStep != size / kStep) arrived_.notify_one();
}

void FaultAhead::run() {
  for (std::uintptr_t begin = begin_; begin < end_; begin += kStep) {
    const std::uintptr_t end = std::min(end_, begin + kStep);
    // A step waits until the window covers all of it.
    const std::size_t needed = end > data_ + kWindow ? end - data_ - kWindow : 0;
    std::size_t seen = arrived_.load();
    while (seen != kStop && seen < needed) {
      arrived_.wait(seen);
      seen = arrived_.load();
    }
    if (seen == kStop) return;
    // The fault as if written, without writing: the bytes stay the writer's. A kernel without
    // this leaves the faults to the writer, as before.
    if (!os::fault_in_for_write(reinterpret_cast<void*>(begin), end - begin)) return;
  }
}

}  // namespace updater::detail
