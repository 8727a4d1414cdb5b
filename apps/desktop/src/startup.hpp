// The start-up windows and the page-load watchdog.
#pragma once

#include <chrono>

#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace desktop {

inline constexpr std::chrono::milliseconds PAGE_LOAD_POLL_INTERVAL{200};
inline constexpr std::chrono::seconds PAGE_LOAD_TIMEOUT{8};
inline constexpr std::chrono::milliseconds SPLASH_CLOSE_DELAY{300};

// The two start-up windows' options (the splash page, or APP_URL with the init script). The main
// window shows the offline page when its page's web process has ended.
common::Result<shell::WebviewWindowBuilder> splash_window(shell::AppHandle& app);
common::Result<shell::WebviewWindowBuilder> main_window(shell::AppHandle& app);

// The setup hook: the splash window, then the hidden main window, then the watchdog.
common::Result<void> setup_app(shell::AppHandle& app);

// Navigates the main window to the offline page (a failure is ignored).
void show_offline_page(const shell::WebviewWindow& main_win);

// Waits for PAGE_LOADED (or the timeout, then shows the offline page), finishes the splash's last
// step, closes the splash and shows the main window.
runtime::Task<void> page_load_watchdog(shell::WebviewWindow splash, shell::WebviewWindow main_win);

}  // namespace desktop
