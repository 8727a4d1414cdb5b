// Window builders, lookup and the operations callable from any thread.
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compat.hpp"
#include "internal.hpp"
#include "os/errors.hpp"
#include "post.hpp"
#include "private_view.hpp"
#include "shell/window.hpp"
#include "state.hpp"
#include "url/url.hpp"

namespace shell {

// Setters only record choices on the builder; nothing is checked or created until
// build_webview_window takes it, so calls can come in any order and a later call to the same
// setter replaces the earlier value.
WebviewWindowBuilder new_webview_window(const AppHandle& app, std::string label, std::string url) {
  WebviewWindowBuilder b;
  b.app = app;
  b.label = std::move(label);
  b.url = std::move(url);
  return b;
}
void set_window_title(WebviewWindowBuilder& b, std::string t) {
  b.title = std::move(t);
}
void set_window_inner_size(WebviewWindowBuilder& b, int w, int h) {
  b.width = w;
  b.height = h;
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
// Each call appends, so scripts keep the order they were added in and duplicates stay; the
// main_only flag is kept per script.
void add_initialization_script(WebviewWindowBuilder& b, std::string s, bool main_only) {
  b.init_scripts.push_back({std::move(s), main_only});
}
// A second navigation handler replaces the first, while on_window_event just below appends, so
// every event handler added is kept.
void set_navigation_handler(WebviewWindowBuilder& b, NavigationHandler h) {
  b.navigation_handler = std::move(h);
}
void on_window_event(WebviewWindowBuilder& b, WindowEventHandler h) {
  b.event_handlers.push_back(std::move(h));
}

namespace {
// The default folder is the user data folder joined with the context's identifier, one folder per
// application rather than per window.
std::filesystem::path default_data_directory(const ShellContext& context) {
  return std::filesystem::path(g_get_user_data_dir()) / context.identifier;
}

// create_directories gives no error for a folder that already exists; if it reports nothing but
// the path is still not a folder, the error becomes not_a_directory, so both cases return the same
// failure text with the path and the OS reason.
common::Result<void> make_data_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !std::filesystem::is_directory(dir, ec))
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    return common::err("cannot create the web view data folder " + dir.string() + ": " +
                       os::os_error_text(ec.value()));
  return {};
}
}  // namespace

// The label check, the folder creation and the registration all happen under the shell mutex, so
// two builds racing with the same label cannot both register. The handle returned may come before
// the native window exists when the build is posted to the UI thread.
common::Result<WebviewWindow> build_webview_window(WebviewWindowBuilder builder) {
  auto shell = builder.app.state;
  if (!shell) return common::err("the application is not built");
  if (builder.label.empty()) return common::err("a window needs a label");
  auto window = std::make_shared<WindowState>();
  window->label = builder.label;
  window->shell = shell;
  {
    std::lock_guard lock(shell->mutex);
    if (shell->windows.count(builder.label))
      return common::err("a window labelled \"" + builder.label + "\" already exists");
    // Incognito windows make no folder, and their data_directory is left exactly as the builder
    // had it.
    if (!builder.incognito) {
      std::filesystem::path dir = builder.data_directory
                                      ? std::filesystem::path(*builder.data_directory)
                                      : default_data_directory(shell->context);
      auto made = make_data_directory(dir);
      if (!made.ok()) return common::err(made.error());
      // The folder is stored absolute and normalised, e.g. "data/../web" with the working folder
      // /home/u becomes /home/u/web, so windows naming it differently still share one string.
      builder.data_directory = std::filesystem::absolute(dir).lexically_normal().string();
    }
    // Registering before the native window exists lets get_webview_window find the window right
    // away, and a second build with the same label fails from this point on.
    shell->windows.emplace(builder.label, window);
  }
  // On the UI thread the native window is made at once; from any other thread the builder is moved
  // into a posted task, so it runs after the UI tasks queued before it.
  if (std::this_thread::get_id() == shell->ui_thread) {
    detail::create_native_window(shell, window, std::move(builder));
  } else {
    detail::post_ui([shell, window, b = std::move(builder)]() mutable {
      detail::create_native_window(shell, window, std::move(b));
    });
  }
  return WebviewWindow{window->label, window};
}

// Gives nothing when the application is not built or no window has that label; otherwise a handle
// sharing the registered state.
std::optional<WebviewWindow> get_webview_window(const AppHandle& app, std::string_view label) {
  if (!app.state) return std::nullopt;
  std::lock_guard lock(app.state->mutex);
  auto it = app.state->windows.find(label);
  if (it == app.state->windows.end()) return std::nullopt;
  return WebviewWindow{it->second->label, it->second};
}

// Alive means the state has not been freed and destroy_window has not marked it gone; the native
// window itself may not be made yet.
bool window_alive(const WebviewWindow& w) {
  auto s = w.lease.lock();
  return s && !s->gone.load();
}

namespace {
// Posts `op` for the window's state; it runs only if the native window still exists then.
template <class Op>
void post_op(const WebviewWindow& w, Op op) {
  // This first check only saves posting for a window already gone; the window can still end before
  // the task runs, so the UI side checks again, and the weak lease keeps the queued task from
  // holding the state alive.
  auto s = w.lease.lock();
  if (!s || s->gone.load()) return;
  detail::post_ui([lease = w.lease, op = std::move(op)]() mutable {
    auto s = lease.lock();
    if (!s || s->destroyed || !s->window) return;
    op(*s);
  });
}
}  // namespace

void on_window_event(const WebviewWindow& w, WindowEventHandler handler) {
  // A handler that arrives after its window has ended still learns of the end, so nobody waits
  // on a window that is already gone.
  detail::post_ui([lease = w.lease, label = w.label, h = std::move(handler)]() mutable {
    auto s = lease.lock();
    // A handler is kept only while the state lives, is not destroyed, and is not marked gone with
    // no native window; in every other case it gets one Destroyed event at once instead.
    if (s && !s->destroyed && !(s->gone && !s->window)) {
      s->event_handlers.push_back(std::move(h));
      return;
    }
    h(WindowEvent{WindowEventKind::Destroyed, label});
  });
}

// If the window has ended by then, the script is dropped without any report.
void eval_script(const WebviewWindow& w, std::string script) {
  post_op(w, [script = std::move(script)](WindowState& s) mutable {
    detail::run_script(s, std::move(script));
  });
}

common::Result<void> navigate_webview(const WebviewWindow& w, std::string href) {
  // Only this check on the calling thread can produce the error; if the window ends before the
  // posted task runs, the navigation is dropped and success has already been returned.
  if (!window_alive(w)) return common::err("the window \"" + w.label + "\" is closed");
  post_op(w, [href = std::move(href)](WindowState& s) {
    // Scripts sent before this navigation were meant for the page it leaves.
    detail::release_held_scripts(s);
    detail::load_in_window(s, href);
  });
  return {};
}

common::Result<void> navigate_webview(const WebviewWindow& w, const url::Url& target) {
  return navigate_webview(w, target.href());
}

// Showing and then presenting makes a hidden window visible and brings it to the front.
void show_window(const WebviewWindow& w) {
  post_op(w, [](WindowState& s) {
    gtk_widget_show(s.window);
    gtk_window_present(GTK_WINDOW(s.window));
  });
}

void close_window(const WebviewWindow& w) {
  post_op(w, [](WindowState& s) {
    // CloseRequested handlers run first and may end the window themselves, so destroyed and the
    // native pointer are checked again before destroying it.
    detail::emit_window_event(s, WindowEventKind::CloseRequested);
    if (!s.destroyed && s.window) gtk_widget_destroy(s.window);
  });
}

void destroy_window(const WebviewWindow& w) {
  auto s = w.lease.lock();
  // exchange makes only the first call do the work; repeated or concurrent calls return here.
  if (!s || s->gone.exchange(true)) return;
  auto shell = s->shell.lock();
  std::shared_ptr<WindowState> owned;
  if (shell) {
    std::lock_guard lock(shell->mutex);
    auto it = shell->windows.find(s->label);
    // The entry is removed only if it still holds this same state, so a newer window that took the
    // label is left alone.
    if (it != shell->windows.end() && it->second == s) {
      owned = std::move(it->second);
      shell->windows.erase(it);
    }
  }
  // The label is free now; the native window goes on the UI thread, after what was posted before.
  detail::post_ui([s, owned = std::move(owned)] {
    if (!s->destroyed && s->window) gtk_widget_destroy(s->window);
  });
}

}  // namespace shell
