// PAGE_LOADED: set once the main window's page has reported itself, read by the watchdog.
#pragma once

#include <mutex>

namespace desktop {

struct PageLoadedFlag {
  std::mutex lock;
  bool loaded = false;
};

// Built on first use, never reset.
PageLoadedFlag& PAGE_LOADED();

void set_page_loaded();
bool read_page_loaded();

}  // namespace desktop
