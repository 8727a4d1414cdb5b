// Bodies of the program's own synchronous commands.
#include "commands.hpp"

#include "page_loaded.hpp"
#include "pages.hpp"
#include "shell/window.hpp"
#include "trusted_origins.hpp"
#include "url/url.hpp"

namespace desktop {

shell::InvokeResult get_version(shell::CommandRequest&) {
  return nlohmann::json(std::string(APP_VERSION));
}

shell::InvokeResult page_loaded(shell::CommandRequest&) {
  set_page_loaded();
  return nlohmann::json(nullptr);
}

shell::InvokeResult navigate_to_instance(shell::CommandRequest& req) {
  shell::AppHandle app = shell::read_app_handle_arg(req);
  auto href = shell::read_string_arg(req, "navigate_to_instance", "url");
  if (!href.ok()) return common::Err{href.error()};
  auto main_window = shell::get_webview_window(app, "main");
  if (!main_window) return common::Err{shell::string_error_value("no main window")};
  auto target = url::parse_url(href.value());
  if (!target.ok()) return common::Err{shell::string_error_value(target.error())};
  auto started = shell::navigate_webview(*main_window, target.value());
  if (!started.ok()) return common::Err{shell::string_error_value(started.error())};
  // The instance's pages may use the commands, as the service's do.
  trust_instance(target.value());
  return nlohmann::json(nullptr);
}

shell::InvokeResult restart_after_update(shell::CommandRequest& req) {
  shell::restart_app(shell::read_app_handle_arg(req));
}

}  // namespace desktop
