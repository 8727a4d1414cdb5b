// Whether a navigation may proceed, decided over plain data.
#pragma once

#include <string>

#include "shell/window.hpp"

namespace shell::detail {

struct NavigationAttempt {
  std::string target;  // the address as the engine reports it
  bool main_frame = true;
};

// Inner frames, views without a handler and targets that do not parse proceed unasked; otherwise
// the handler decides.
bool decide_navigation(const NavigationAttempt& attempt, const NavigationHandler& handler);

}  // namespace shell::detail
