// Bodies of the program's own synchronous commands.
#include "commands.hpp"

#include "page_loaded.hpp"
#include "pages.hpp"
#include "shell/window.hpp"
#include "trusted_origins.hpp"
#include "url/url.hpp"

namespace desktop {

Answer get_version() {
  return nlohmann::ordered_json(std::string(APP_VERSION));
}

Answer page_loaded() {
  set_page_loaded();
  return nlohmann::ordered_json(nullptr);
}

Answer navigate_to_instance(const shell::AppHandle& app, std::string_view url) {
  auto main_window = shell::get_webview_window(app, "main");
  if (!main_window) return common::err("no main window");
  auto target = url::parse_url(url);
  if (!target.ok()) return common::err(target.error());
  auto started = shell::navigate_webview(*main_window, target.value());
  if (!started.ok()) return common::err(started.error());
  // The instance's pages may use the commands, as the service's do.
  trust_instance(target.value());
  return nlohmann::ordered_json(nullptr);
}

Answer restart_after_update(const shell::AppHandle& app) {
  shell::restart_app(app);
}

}  // namespace desktop
