/*
 * Holds one process-wide flag behind a mutex: set_page_loaded raises it, read_page_loaded reads
 * it, from any thread.
 */
#include "page_loaded.hpp"

namespace desktop {

PageLoadedFlag& PAGE_LOADED() {
  static PageLoadedFlag flag;
  return flag;
}

void set_page_loaded() {
  auto& f = PAGE_LOADED();
  std::lock_guard guard(f.lock);
  f.loaded = true;
}

bool read_page_loaded() {
  auto& f = PAGE_LOADED();
  std::lock_guard guard(f.lock);
  return f.loaded;
}

}  // namespace desktop
