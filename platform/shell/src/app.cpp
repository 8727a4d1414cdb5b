/*
 * Builds and runs the shell's application: a builder collects plugins, a setup hook, a command
 * handler and a command check, and build_app opens the display and moves them into one ShellState
 * shared by every AppHandle copy. run_app must follow on the thread that called build_app. Plugins
 * are initialised in registration order, each with its own slice of the plugin settings, and the
 * first failing init fails the whole build. run_app queues the setup hook ahead of other posted
 * work and then runs the GTK loop, which quit_if_no_windows ends once no window is left. Event
 * listeners live in a table guarded by the state's mutex.
 */
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

#include "common/guard.hpp"
#include "internal.hpp"
#include "post.hpp"
#include "shell/app.hpp"
#include "state.hpp"

namespace shell {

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
void set_command_check(AppBuilder& b, PageCallCheck c) {
  b.command_check = std::move(c);
}

namespace {
// Empty pixels mean no icon: an empty pointer, not an error. Otherwise the byte count must be
// width × height × 4, so a 16x16 icon needs 1024 bytes, read as 8-bit RGBA rows of width × 4
// bytes.
common::Result<detail::GObjectPtr<GdkPixbuf>> icon_pixbuf(const RgbaIcon& icon) {
  if (icon.rgba.empty()) return detail::GObjectPtr<GdkPixbuf>();
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != std::size_t(icon.width) * std::size_t(icon.height) * 4)
    return common::err("the default window icon is not " + std::to_string(icon.width) + "x" +
                       std::to_string(icon.height) + " RGBA pixels");
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  // The pixbuf holds its own reference to the bytes, so this one can be dropped.
  g_bytes_unref(bytes);
  return detail::GObjectPtr<GdkPixbuf>::adopt(pixbuf);
}

// Exits with code 101. Both streams are flushed by hand because _Exit skips stdio's flushing.
void fatal_setup(const char* error) noexcept {
  std::fprintf(stderr, "Failed to setup app: %s\n", error);
  std::fflush(stdout);
  std::fflush(stderr);
  // The web engine's threads are still running: leave without exit handlers.
  std::_Exit(101);
}

// The setup hook, on the loop's first turn. Whatever it throws fails the setup.
gboolean run_setup(gpointer data) {
  common::guarded(
      [&] {
        AppHandle& a = *static_cast<AppHandle*>(data);
        // A failing or throwing hook ends the process. After the hook, the loop quits at once if
        // no window was opened.
        if (a.state->setup) {
          common::Result<void> r = a.state->setup(a);
          if (!r.ok()) fatal_setup(r.error().c_str());
        }
        detail::quit_if_no_windows(*a.state);
      },
      [](const std::exception_ptr& e) noexcept { fatal_setup(common::exception_what(e)); });
  return G_SOURCE_REMOVE;
}

// Deletes the handle copy that run_app allocated, once the idle source is gone.
void free_setup(gpointer data) {
  common::guarded([&] { delete static_cast<AppHandle*>(data); },
                  common::report("shell: freeing the setup step"));
}
}  // namespace

common::Result<AppHandle> build_app(AppBuilder builder, ShellContext context) {
  // Names the windows' class for the desktop (WM_CLASS) before the display opens.
  if (!context.identifier.empty()) g_set_prgname(context.identifier.c_str());
  if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  // An X display first, where there is one (XWayland in a Wayland session): only there do the
  // splash's keep-above and skip-taskbar hints and the centring of windows take effect. Without
  // one, whatever else there is (Wayland).
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr))
    return common::err("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  auto state = std::make_shared<ShellState>();
  state->ui_thread = std::this_thread::get_id();
  auto icon = icon_pixbuf(context.default_window_icon);
  if (!icon.ok()) return common::err(icon.error());
  // An empty icon leaves an empty pointer here.
  state->icon = std::move(icon.value());
  state->context = std::move(context);
  state->setup = std::move(builder.setup);
  state->command_handler = std::move(builder.command_handler);
  state->command_check = std::move(builder.command_check);
  AppHandle handle{state};
  // Each plugin gets its entry of plugin_settings, or JSON null when there is none or the settings
  // are no object; {"log": {...}} gives plugin "log" that object. The handle already shares this
  // state.
  for (auto& plugin : builder.plugins) {
    const auto& all = state->context.plugin_settings;
    nlohmann::json settings =
        all.is_object() && all.contains(plugin.name) ? all.at(plugin.name) : nlohmann::json();
    std::shared_ptr<void> plugin_state;
    if (plugin.init) {
      auto r = plugin.init(settings, handle);
      if (!r.ok()) return common::err("plugin " + plugin.name + ": " + r.error());
      plugin_state = std::move(r.value());
    }
    // A plugin without init gets a null state. A repeated name replaces the earlier state, while
    // both plugins stay in the list.
    state->plugin_states[plugin.name] = std::move(plugin_state);
    state->plugins.push_back(std::move(plugin));
  }
  return AppHandle{std::move(state)};
}

common::Result<void> run_app(AppHandle app) {
  if (!app.state) return common::err("the application is not built");
  auto state = app.state;
  // The GTK calls below must stay on the thread that built the application.
  if (state->ui_thread != std::this_thread::get_id())
    return common::err("the event loop must run on the thread that built the application");
  state->loop_running = true;
  // The setup hook runs on the loop's first turn, ahead of anything posted before.
  g_idle_add_full(G_PRIORITY_HIGH, &run_setup, new AppHandle(app), &free_setup);
  gtk_main();
  // With the flag cleared, quit_if_no_windows does nothing once the loop has ended.
  state->loop_running = false;
  return {};
}

std::uint64_t listen_event(const AppHandle& handle, std::string name, EventListener listener) {
  // Zero is returned for an unbuilt handle. Otherwise each call takes the next counter value.
  if (!handle.state) return 0;
  std::lock_guard lock(handle.state->mutex);
  auto id = handle.state->next_listener++;
  handle.state->listeners.emplace(id, std::make_pair(std::move(name), std::move(listener)));
  return id;
}

void unlisten_event(const AppHandle& handle, std::uint64_t id) {
  if (!handle.state) return;
  std::lock_guard lock(handle.state->mutex);
  handle.state->listeners.erase(id);
}

void emit_event(const AppHandle& handle, std::string_view name,
                const nlohmann::ordered_json& payload) {
  if (!handle.state) return;
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(handle.state->mutex);
    for (const auto& [id, entry] : handle.state->listeners)
      if (entry.first == name) targets.push_back(entry.second);
  }
  // Listeners run outside the lock, on copies, so one may listen, unlisten or emit without
  // deadlock. A listener removed during the emit is still called this time.
  for (const auto& listener : targets) listener(payload);
}

std::shared_ptr<void> plugin_state_erased(const AppHandle& handle, std::string_view name) {
  // Null for an unknown name or a plugin that had no init.
  if (!handle.state) return nullptr;
  auto it = handle.state->plugin_states.find(name);
  return it == handle.state->plugin_states.end() ? nullptr : it->second;
}

const ShellContext& shell_context(const AppHandle& handle) {
  // The handle must be built: the state is not checked.
  return handle.state->context;
}

namespace detail {
void quit_if_no_windows(ShellState& shell) {
  // Does nothing outside run_app's loop or while a native window is counted. The window table is
  // read under the mutex.
  if (!shell.loop_running || shell.native_windows > 0) return;
  {
    std::lock_guard lock(shell.mutex);
    if (!shell.windows.empty()) return;
  }
  gtk_main_quit();
}
}  // namespace detail

}  // namespace shell
