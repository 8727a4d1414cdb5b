// The start-up update check: advances the splash's first two steps around an automatic check.
#pragma once

#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace desktop {

inline constexpr std::chrono::milliseconds STARTUP_CHECK_DELAY{300};

runtime::Task<void> startup_update_check(shell::WebviewWindow splash, shell::AppHandle app);

}  // namespace desktop
