/*
 * Opens the start-up windows and hands the rest to two background tasks. setup_app builds a
 * fixed-size splash, then the hidden main window, and only then spawns the update check and the
 * page-load watchdog. Both tasks drive the splash's steps through window.__setStep: the update
 * check finishes steps 0 and 1, the watchdog step 2. The watchdog waits for the main page, falls
 * back to the offline page on timeout, then closes the splash and reveals the main window.
 */
#include "startup.hpp"

#include "diagnostics.hpp"
#include "page_loaded.hpp"
#include "pages.hpp"
#include "startup_update_check.hpp"
#include "url/url.hpp"

namespace desktop {

common::Result<shell::WebviewWindowBuilder> splash_window(shell::AppHandle& app) {
  auto address = url::parse_url(splash_address());
  // An unparsable address is returned as an error naming which address failed, and no window is
  // set up.
  if (!address.ok()) return common::err("splash address: " + address.error());
  auto s = shell::new_webview_window(app, "splash", address.value().href());
  shell::set_window_title(s, "QIM");
  shell::set_window_inner_size(s, 400, 280);
  shell::set_window_resizable(s, false);
  shell::set_window_decorations(s, false);
  shell::set_window_always_on_top(s, true);
  shell::set_window_skip_taskbar(s, true);
  shell::center_window(s);
  shell::set_window_transparent(s, false);
  return s;
}

void show_offline_page(const shell::WebviewWindow& main_win) {
  if (auto offline = url::parse_url(offline_address()); offline.ok())
    (void)shell::navigate_webview(main_win, offline.value());
}

common::Result<shell::WebviewWindowBuilder> main_window(shell::AppHandle& app) {
  auto address = url::parse_url(APP_URL);
  if (!address.ok()) return common::err("application address: " + address.error());
  auto m = shell::new_webview_window(app, "main", address.value().href());
  shell::set_window_title(m, "QIM");
  shell::set_window_inner_size(m, 1280, 800);
  shell::set_window_resizable(m, true);
  shell::set_window_decorations(m, true);
  shell::center_window(m);
  shell::set_data_directory(m, "qim-webview");
  // Stays hidden until page_load_watchdog shows it, after the splash closes.
  shell::set_window_visible(m, false);
  shell::add_initialization_script(m, MAIN_INIT_SCRIPT, true);
  // A page whose web process has ended leaves the offline page, which loads the application again.
  std::weak_ptr<shell::ShellState> weak = app.state;
  // Only the builder exists here, not the window, so the handler looks the window up by its label
  // on each event and holds the shell state only weakly.
  shell::on_window_event(m, [weak](const shell::WindowEvent& e) {
    if (e.kind != shell::WindowEventKind::WebProcessEnded) return;
    auto main_win = shell::get_webview_window(shell::AppHandle{weak.lock()}, "main");
    if (!main_win) return;
    write_stderr_line("Main page ended \u2014 showing offline fallback");
    show_offline_page(*main_win);
  });
  return m;
}

common::Result<void> setup_app(shell::AppHandle& app) {
  auto s = splash_window(app);
  if (!s.ok()) return common::err(s.error());
  auto splash = shell::build_webview_window(std::move(s).value());
  if (!splash.ok()) return common::err(splash.error());
  // The main window's address is parsed only once the splash is on screen.
  auto m = main_window(app);
  if (!m.ok()) return common::err(m.error());
  auto main = shell::build_webview_window(std::move(m).value());
  if (!main.ok()) return common::err(main.error());
  // Both tasks start only after both windows were built, so an early error leaves no task running.
  runtime::spawn_task(startup_update_check(splash.value(), app));
  runtime::spawn_task(page_load_watchdog(splash.value(), main.value()));
  return {};
}

runtime::Task<void> page_load_watchdog(shell::WebviewWindow splash, shell::WebviewWindow main_win) {
  const runtime::Instant start = runtime::instant_now();
  bool loaded = false;
  for (;;) {
    // The first read comes one interval (200 ms) in, and the timeout is tested after each read, so
    // a page that has loaded by the last poll near 8 s still counts as loaded.
    co_await runtime::sleep(PAGE_LOAD_POLL_INTERVAL);
    if ((loaded = read_page_loaded())) break;
    if (runtime::elapsed(start) >= PAGE_LOAD_TIMEOUT) break;
  }
  if (loaded) {
    write_stderr_line("Main page loaded successfully");
  } else {
    write_stderr_line("Page load timeout \u2014 showing offline fallback");
    show_offline_page(main_win);
  }
  // Step 2 is marked done on either outcome; the 300 ms pause then lets the splash show it before
  // closing.
  shell::eval_script(splash, "window.__setStep(2, 'done');");
  co_await runtime::sleep(SPLASH_CLOSE_DELAY);
  shell::close_window(splash);
  shell::show_window(main_win);
}

}  // namespace desktop
