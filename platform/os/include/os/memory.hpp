// Advice to the system about memory the process holds, by whole pages.
#pragma once

#include <cstddef>

namespace os {

std::size_t page_size();

// Asks for huge pages behind the range, so that a fault takes a huge page at once. A hint: where
// the system has none to give, nothing changes.
void advise_huge_pages(void* begin, std::size_t length);

// Faults the range in as if written, without writing: the bytes stay as they are. False when the
// system cannot; the first writes then fault the pages in.
bool fault_in_for_write(void* begin, std::size_t length);

}  // namespace os
