// Placeholder bodies so that callers can build against the headers.
#include <cstdlib>

#include "shell/shell.hpp"

namespace shell {

// An empty builder: no plugins, hook or handler until the setters below fill them.
AppBuilder new_app_builder() {
  return {};
}
void register_plugin(AppBuilder& b, Plugin p) {
  b.plugins.push_back(std::move(p));
}
void set_setup_hook(AppBuilder& b, SetupHook h) {
  b.setup = std::move(h);
}
void set_command_handler(AppBuilder& b, CommandHandler h) {
  b.command_handler = std::move(h);
}
// Every build fails with this text, so no App is made here and run_app has nothing to run.
common::Result<App> build_app(AppBuilder, ShellContext) {
  return common::err("not built yet");
}
common::Result<void> run_app(App) {
  return common::err("not built yet");
}
// The handle shares the App's state pointer; a copied handle sees the same state.
AppHandle app_handle(const App& app) {
  return {app.state};
}
// A function-local static, so the reference returned stays valid after the call; it is always
// empty.
const std::vector<std::string>& builtin_command_groups(const AppHandle&) {
  static const std::vector<std::string> none;
  return none;
}
// Each listener is discarded and 0 comes back; unlisten_event ignores any id, 0 included.
std::uint64_t listen_event(const AppHandle&, std::string, EventListener) {
  return 0;
}
void unlisten_event(const AppHandle&, std::uint64_t) {}
void emit_event(const AppHandle&, std::string_view, const nlohmann::json&) {}
// Ends the process at once with status 0; no new instance is started.
void restart_app(const AppHandle&) {
  std::exit(0);
}
std::shared_ptr<void> plugin_state_erased(const AppHandle&, std::string_view) {
  return nullptr;
}
// One default-built ShellContext, shared by every caller whatever handle is passed.
const ShellContext& shell_context(const AppHandle&) {
  static const ShellContext none;
  return none;
}

// Only the handle, label and address are set; every other option keeps the builder's default until
// its setter runs.
WebviewWindowBuilder new_webview_window(const AppHandle& app, std::string label, std::string url) {
  WebviewWindowBuilder b;
  b.app = app;
  b.label = std::move(label);
  b.url = std::move(url);
  return b;
}
WebviewWindowBuilder new_webview_window(const App& app, std::string label, std::string url) {
  return new_webview_window(app_handle(app), std::move(label), std::move(url));
}
void set_window_title(WebviewWindowBuilder& b, std::string t) {
  b.title = std::move(t);
}
void set_window_inner_size(WebviewWindowBuilder& b, int w, int h) {
  // The comma operator sets both, width first; nothing checks that either is positive.
  b.width = w, b.height = h;
}
void set_window_resizable(WebviewWindowBuilder& b, bool v) {
  b.resizable = v;
}
void set_window_decorations(WebviewWindowBuilder& b, bool v) {
  b.decorations = v;
}
void set_window_always_on_top(WebviewWindowBuilder& b, bool v) {
  b.always_on_top = v;
}
void set_window_skip_taskbar(WebviewWindowBuilder& b, bool v) {
  b.skip_taskbar = v;
}
void center_window(WebviewWindowBuilder& b) {
  b.centered = true;
}
void set_window_transparent(WebviewWindowBuilder& b, bool v) {
  b.transparent = v;
}
void set_window_visible(WebviewWindowBuilder& b, bool v) {
  b.visible = v;
}
void set_data_directory(WebviewWindowBuilder& b, std::string d) {
  b.data_directory = std::move(d);
}
void set_incognito(WebviewWindowBuilder& b, bool v) {
  b.incognito = v;
}
void set_user_agent(WebviewWindowBuilder& b, std::string ua) {
  b.user_agent = std::move(ua);
}
// Scripts keep their order of addition; main_only travels with each one.
void add_initialization_script(WebviewWindowBuilder& b, std::string s, bool main_only) {
  b.init_scripts.push_back({std::move(s), main_only});
}
void set_navigation_handler(WebviewWindowBuilder& b, NavigationHandler h) {
  b.navigation_handler = std::move(h);
}
void on_window_event(WebviewWindowBuilder& b, WindowEventHandler h) {
  b.event_handlers.push_back(std::move(h));
}
// Always fails, so get_webview_window has no window to find and answers nothing for every label.
common::Result<WebviewWindow> build_webview_window(WebviewWindowBuilder) {
  return common::err("not built yet");
}
std::optional<WebviewWindow> get_webview_window(const AppHandle&, std::string_view) {
  return std::nullopt;
}
void on_window_event(const WebviewWindow&, WindowEventHandler) {}
void eval_script(const WebviewWindow&, std::string) {}
// Both forms report success without loading anything.
common::Result<void> navigate_webview(const WebviewWindow&, const url::Url&) {
  return {};
}
common::Result<void> navigate_webview(const WebviewWindow&, std::string) {
  return {};
}
void show_window(const WebviewWindow&) {}
void close_window(const WebviewWindow&) {}
void destroy_window(const WebviewWindow&) {}
// Every window counts as gone, including one handed out by any means.
bool window_alive(const WebviewWindow&) {
  return false;
}

// The text becomes a JSON string value, so the page sees the error as a string.
InvokeError string_error_value(std::string text) {
  return {nlohmann::json(std::move(text))};
}
// Every argument read fails with the same error, whatever name or kind is asked for.
common::Result<std::string, InvokeError> read_string_arg(const CommandRequest&, std::string_view,
                                                         std::string_view) {
  return common::Err{string_error_value("not built yet")};
}
common::Result<std::optional<std::string>, InvokeError> read_optional_string_arg(
    const CommandRequest&, std::string_view, std::string_view) {
  return common::Err{string_error_value("not built yet")};
}
AppHandle read_app_handle_arg(const CommandRequest& req) {
  return req.app;
}
// The result is dropped; nothing is sent to the page here.
void resolve_command(Responder, InvokeResult) {}
void resolve_command(CommandRequest&, InvokeResult) {}

}  // namespace shell
