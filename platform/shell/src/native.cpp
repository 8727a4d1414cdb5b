// The native window and its web view, and the signals the shell listens to.
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

#include "common/guard.hpp"
#include "common/text.hpp"
#include "compat.hpp"
#include "internal.hpp"
#include "navigation.hpp"
#include "page_guard.hpp"
#include "private_view.hpp"
#include "state.hpp"
#include "web_context.hpp"

namespace shell::detail {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, Lease* lease) {
  common::guarded(
      [&] {
        if (auto s = live(*lease)) emit_window_event(*s, WindowEventKind::CloseRequested);
      },
      common::report("shell: a window's close request failed"));
  return FALSE;  // a close is never prevented
}

void forget_window(const std::shared_ptr<WindowState>& s) {
  s->destroyed = true;
  s->gone = true;
  auto shell = s->shell.lock();
  if (shell) {
    std::lock_guard lock(shell->mutex);
    auto it = shell->windows.find(s->label);
    if (it != shell->windows.end() && it->second == s) shell->windows.erase(it);
  }
  // Let go of every engine object here, on the UI thread. A kept private view is free again
  // before the handlers learn of the end, so that a window they build can take it.
  if (s->manager) unregister_reply_handler(s->manager.get(), BRIDGE_HANDLER, BRIDGE_WORLD);
  s->held_scripts.clear();  // a window closed before its first page dropped them
  s->hang_timer.reset();
  std::vector<SignalConnection> signals = std::move(s->signals);
  signals.clear();
  if (shell) release_private_view(shell, *s);
  emit_window_event(*s, WindowEventKind::Destroyed);
  s->manager.reset();
  s->navigation_handler = nullptr;
  s->event_handlers.clear();
  s->view = nullptr;
  if (GtkWidget* w = std::exchange(s->window, nullptr)) g_object_unref(w);
  if (shell) {
    shell->native_windows--;
    quit_if_no_windows(*shell);
  }
}

void on_destroy(GtkWidget*, Lease* lease) {
  common::guarded(
      [&] {
        if (auto s = live(*lease)) forget_window(s);
      },
      common::report("shell: a window's destruction failed"));
}

// The first page has loaded: the scripts held for it run now, in the order they came.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Lease* lease) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  common::guarded(
      [&] {
        // A kept private view's own blank page is not the window's first.
        if (auto s = live(*lease); s && !s->deferred_load) release_held_scripts(*s);
      },
      common::report("shell: running the scripts held for a window's first page failed"));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, Lease* lease) {
  // Stopped loads and navigations the handler refused are no failures.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  common::guarded(
      [&] {
        // The address and the error's text come from outside: excerpts of them.
        if (auto s = live(*lease))
          std::fprintf(stderr, "shell: page load failed in window %s: %s: %s\n", s->label.c_str(),
                       common::excerpt(uri ? uri : "").c_str(),
                       common::excerpt(error ? error->message : "unknown error").c_str());
      },
      common::report("shell: a failed page load"));
  return FALSE;
}

WebKitWebContext* web_context_for(ShellState& shell, const std::string& dir) {
  auto it = shell.web_contexts.find(dir);
  if (it == shell.web_contexts.end())
    it = shell.web_contexts.emplace(dir, make_web_context(shell, dir)).first;
  return static_cast<WebKitWebContext*>(g_object_ref(it->second.get()));
}

// A new view with its content manager, or the kept private view for a private window.
TakenView take_view(ShellState& shell, const std::shared_ptr<WindowState>& s,
                    const WebviewWindowBuilder& o) {
  if (o.incognito) return take_private_view(shell, s);
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto context = GObjectPtr<WebKitWebContext>::adopt(web_context_for(shell, *o.data_directory));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", manager.get(), nullptr));
  return {view, std::move(manager), false, false};
}

// `world`: the script world's name, nullptr for the page's own.
void add_script(WebKitUserContentManager* manager, const std::string& source, bool main_only,
                const char* world = nullptr) {
  auto frames =
      main_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::shared_ptr<WindowState> live(const Lease& lease) {
  auto s = lease.window.lock();
  return s && !s->destroyed ? s : nullptr;
}

void emit_window_event(WindowState& window, WindowEventKind kind) {
  WindowEvent event{kind, window.label};
  auto handlers = window.event_handlers;  // a handler may register another
  for (auto& h : handlers) {
    // A failing handler keeps neither the others nor the shell's own clean-up from running.
    common::guarded([&] { h(event); },
                    [&](const std::exception_ptr& e) noexcept {
                      std::fprintf(stderr, "shell: window event handler of %s failed: %s\n",
                                   window.label.c_str(), common::exception_what(e));
                    });
  }
}

void release_held_scripts(WindowState& window) {
  if (window.first_page_done) return;
  window.first_page_done = true;
  std::vector<std::string> held = std::move(window.held_scripts);
  window.held_scripts.clear();
  for (const auto& script : held) evaluate_script(window.view, script.c_str());
}

void run_script(WindowState& window, std::string script) {
  if (window.first_page_done)
    evaluate_script(window.view, script.c_str());
  else
    window.held_scripts.push_back(std::move(script));
}

void create_native_window(const std::shared_ptr<ShellState>& shell,
                          const std::shared_ptr<WindowState>& s, WebviewWindowBuilder o) {
  s->event_handlers = std::move(o.event_handlers);
  if (s->gone) {
    // Destroyed before it existed: its handlers still learn of the end.
    emit_window_event(*s, WindowEventKind::Destroyed);
    s->event_handlers.clear();
    quit_if_no_windows(*shell);
    return;
  }
  s->navigation_handler = std::move(o.navigation_handler);

  TakenView taken = take_view(*shell, s, o);
  WebKitWebView* view = taken.view;
  s->manager = std::move(taken.manager);
  add_script(s->manager.get(), world_bridge_script(), true, BRIDGE_WORLD);
  add_script(s->manager.get(), page_bridge_script(), true);
  for (const auto& script : o.init_scripts)
    add_script(s->manager.get(), script.source, script.main_frame_only);
  if (o.user_agent || taken.reused)  // a reused view goes back to the engine's own
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view),
                                   o.user_agent ? o.user_agent->c_str() : nullptr);
  if (taken.reused) {
    gtk_widget_set_size_request(GTK_WIDGET(view), -1, -1);
    webkit_web_view_set_zoom_level(view, 1.0);
    GdkRGBA white{1, 1, 1, 1};
    webkit_web_view_set_background_color(view, &white);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window);  // ours until its destroy signal
  s->window = window;
  s->view = view;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, o.title.c_str());
  gtk_window_set_default_size(gw, o.width, o.height);
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), o.width, o.height);
  gtk_window_set_resizable(gw, o.resizable);
  gtk_window_set_decorated(gw, o.decorations);
  gtk_window_set_keep_above(gw, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, o.skip_taskbar);
  if (o.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (shell->icon) gtk_window_set_icon(gw, shell->icon.get());
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  Lease lease{s};
  s->signals.push_back(connect(window, "delete-event", &on_delete, lease));
  s->signals.push_back(connect(window, "destroy", &on_destroy, lease));
  s->signals.push_back(connect(view, "load-changed", &on_load_changed, lease));
  s->signals.push_back(connect(view, "load-failed", &on_load_failed, lease));
  guard_page(s, view);
  connect_navigation(s, view);
  connect_bridge(s);
  shell->native_windows++;

  gtk_widget_show(GTK_WIDGET(view));
  if (taken.must_wait)
    s->deferred_load = o.url;
  else
    webkit_web_view_load_uri(view, o.url.c_str());
  if (o.visible)
    gtk_widget_show(window);
  else
    gtk_widget_realize(window);  // the native window exists, unmapped, until shown
}

}  // namespace shell::detail
