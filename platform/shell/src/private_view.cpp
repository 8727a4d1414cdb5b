#include "private_view.hpp"

#include "common/guard.hpp"
#include "compat.hpp"
#include "web_context.hpp"

namespace shell::detail {

namespace {

std::shared_ptr<ShellState> shell_of(const std::shared_ptr<WindowState>& window) {
  return window->shell.lock();
}

// The kept view is clean: the window waiting for it starts loading.
void view_ready(PrivateView& kept) {
  kept.busy = false;
  auto window = std::exchange(kept.waiting, {}).lock();
  if (!window || window->destroyed || window->view != kept.view.get()) return;
  if (auto href = std::exchange(window->deferred_load, std::nullopt))
    webkit_web_view_load_uri(window->view, href->c_str());
}

PrivateView* kept_view(const std::weak_ptr<ShellState>& weak) {
  auto shell = weak.lock();
  return shell && shell->private_view ? shell->private_view.get() : nullptr;
}

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<ShellState>> weak(static_cast<std::weak_ptr<ShellState>*>(data));
  common::guarded(
      [&] {
        GErrorPtr error;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      error.out()))
          std::fprintf(stderr, "shell: clearing a private view's data failed: %s\n",
                       error.ptr ? error.ptr->message : "unknown error");
        if (PrivateView* kept = kept_view(*weak)) view_ready(*kept);
      },
      common::report("shell: a private view's cleaning failed"));
}

// The engine cannot empty a view's history, only put back a history it gave: the kept view's
// first page is a blank one, and every later window starts from that history again.
void on_blank_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  common::guarded(
      [&] {
        PrivateView* kept = kept_view(*static_cast<std::weak_ptr<ShellState>*>(data));
        if (!kept || kept->view.get() != view) return;
        g_signal_handler_disconnect(view, std::exchange(kept->blank_handler, 0));
        kept->blank = webkit_web_view_get_session_state(view);
        view_ready(*kept);
      },
      common::report("shell: preparing a private view failed"));
}

}  // namespace

TakenView take_private_view(ShellState& shell, const std::shared_ptr<WindowState>& window) {
  auto& kept = shell.private_view;
  if (kept && !kept->in_use) {
    kept->in_use = true;
    if (kept->busy) kept->waiting = window;
    return {kept->view.get(), kept->manager, true, kept->busy};
  }
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto context = make_web_context(shell, std::nullopt);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", manager.get(), nullptr));
  if (kept) return {view, std::move(manager), false, false};
  // The first private view is the one kept (another made while it is in use is not): its
  // window loads once the blank page is in.
  kept = std::make_shared<PrivateView>();
  kept->view = GObjectPtr<WebKitWebView>::add_ref(view);
  kept->manager = manager;
  kept->in_use = true;
  kept->busy = true;
  kept->waiting = window;
  kept->blank_handler = g_signal_connect_data(
      view, "load-changed", G_CALLBACK(&on_blank_loaded),
      new std::weak_ptr<ShellState>(shell_of(window)),
      [](gpointer data, GClosure*) {
        common::guarded([&] { delete static_cast<std::weak_ptr<ShellState>*>(data); },
                        common::report("shell: freeing a private view's handler data"));
      },
      G_CONNECT_AFTER);
  webkit_web_view_load_uri(view, "about:blank");
  return {view, std::move(manager), false, true};
}

bool release_private_view(const std::shared_ptr<ShellState>& shell, WindowState& window) {
  auto& kept = shell->private_view;
  if (!kept || kept->view.get() != window.view || !window.window) return false;
  if (kept->blank_handler) {
    // Gone before its blank page was in: this view is not kept.
    g_signal_handler_disconnect(kept->view.get(), kept->blank_handler);
    kept.reset();
    return false;
  }
  WebKitWebView* view = kept->view.get();
  gtk_container_remove(GTK_CONTAINER(window.window), GTK_WIDGET(view));
  // Nothing of the page lives on: its process, its history, the session's data.
  webkit_web_view_terminate_web_process(view);
  if (kept->blank) webkit_web_view_restore_session_state(view, kept->blank);
  webkit_user_content_manager_remove_all_scripts(kept->manager.get());
  kept->in_use = false;
  kept->waiting.reset();
  kept->busy = true;
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &on_cleared,
                                    new std::weak_ptr<ShellState>(shell));
  return true;
}

void load_in_window(WindowState& window, const std::string& href) {
  if (window.deferred_load)
    window.deferred_load = href;
  else
    webkit_web_view_load_uri(window.view, href.c_str());
}

}  // namespace shell::detail
