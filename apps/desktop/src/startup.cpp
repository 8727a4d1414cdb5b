#include "startup.hpp"

#include <cstdio>
#include <string>

#include "page_loaded.hpp"
#include "pages.hpp"
#include "url/url.hpp"

namespace desktop {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

common::Result<void> setup_app(shell::App& app) {
  auto splash_url = url::parse_url(splash_address());
  if (!splash_url.ok()) return common::err("splash address: " + splash_url.error());
  auto s = shell::new_webview_window(app, "splash", splash_url.value().href());
  shell::set_window_title(s, "QIM");
  shell::set_window_inner_size(s, 400, 280);
  shell::set_window_resizable(s, false);
  shell::set_window_decorations(s, false);
  shell::set_window_always_on_top(s, true);
  shell::set_window_skip_taskbar(s, true);
  shell::center_window(s);
  shell::set_window_transparent(s, false);
  auto splash = shell::build_webview_window(std::move(s));
  if (!splash.ok()) return common::err(splash.error());

  auto app_url = url::parse_url(APP_URL);
  if (!app_url.ok()) return common::err("application address: " + app_url.error());
  auto m = shell::new_webview_window(app, "main", app_url.value().href());
  shell::set_window_title(m, "QIM");
  shell::set_window_inner_size(m, 1280, 800);
  shell::set_window_resizable(m, true);
  shell::set_window_decorations(m, true);
  shell::center_window(m);
  shell::set_data_directory(m, "qim-webview");
  shell::set_window_visible(m, false);
  shell::add_initialization_script(m, MAIN_INIT_SCRIPT, true);
  auto main_window = shell::build_webview_window(std::move(m));
  if (!main_window.ok()) return common::err(main_window.error());

  runtime::spawn_task(page_load_watchdog(splash.value(), main_window.value()));
  return {};
}

runtime::Task<void> page_load_watchdog(shell::WebviewWindow splash,
                                       shell::WebviewWindow main_window) {
  const runtime::Instant start = runtime::instant_now();
  bool loaded = false;
  for (;;) {
    co_await runtime::sleep(PAGE_LOAD_POLL_INTERVAL);
    if ((loaded = read_page_loaded())) break;
    if (runtime::elapsed(start) >= PAGE_LOAD_TIMEOUT) break;
  }
  if (loaded) {
    write_stderr_line("Main page loaded successfully");
  } else {
    write_stderr_line("Page load timeout \u2014 showing offline fallback");
    if (auto offline = url::parse_url(offline_address()); offline.ok())
      (void)shell::navigate_webview(main_window, offline.value());
  }
  shell::eval_script(splash, "window.__setStep(2, 'done');");
  co_await runtime::sleep(SPLASH_CLOSE_DELAY);
  shell::close_window(splash);
  shell::show_window(main_window);
}

}  // namespace desktop
