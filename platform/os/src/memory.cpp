/*
 * Thin wrappers on sysconf and madvise. The huge-page advice ignores failure, while
 * fault_in_for_write reports whether the pages were populated.
 */
#include "os/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace os {

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void advise_huge_pages(void* begin, std::size_t length) {
  madvise(begin, length, MADV_HUGEPAGE);
}

bool fault_in_for_write(void* begin, std::size_t length) {
  return madvise(begin, length, MADV_POPULATE_WRITE) == 0;
}

}  // namespace os
