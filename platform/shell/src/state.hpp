// The shell's private records: the application's shared state, one window's state, one pending
// answer to a page call.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gobject.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell {

struct WindowState;

namespace detail {
// The private web view kept for the next private window (private_view.hpp).
struct PrivateView {
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> manager;
  WebKitWebViewSessionState* blank = nullptr;  // its history with only its blank first page
  gulong blank_handler = 0;                    // while that page is loading
  bool in_use = false;
  bool busy = false;  // the blank page is loading, or its session's data are being cleared
  std::weak_ptr<WindowState> waiting;  // the window that took it while it was busy
  PrivateView() = default;
  PrivateView(const PrivateView&) = delete;
  PrivateView& operator=(const PrivateView&) = delete;
  ~PrivateView() {
    if (blank) webkit_web_view_session_state_unref(blank);
  }
};
}  // namespace detail

struct ShellState {
  ShellContext context;
  std::vector<Plugin> plugins;
  std::map<std::string, std::shared_ptr<void>, std::less<>> plugin_states;
  std::thread::id ui_thread;  // the thread that built the application and runs the loop
  SetupHook setup;
  CommandHandler command_handler;
  PageCallCheck command_check;

  std::mutex check_mutex;  // held only while page_call_check runs

  std::mutex mutex;  // guards the fields below it
  // Live windows by label; the strong reference to each window's state. A window leaves when it is
  // destroyed or asked to be, which frees its label at once.
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners;
  std::uint64_t next_listener = 1;

  // UI thread only.
  std::map<std::string, detail::GObjectPtr<WebKitWebContext>> web_contexts;  // by data folder
  std::shared_ptr<detail::PrivateView> private_view;
  std::optional<bool> sandbox_starts;  // found out with the first web context
  detail::GObjectPtr<GdkPixbuf> icon;
  int native_windows = 0;  // created and not yet destroyed
  bool loop_running = false;
};

struct WindowState {
  std::string label;
  std::weak_ptr<ShellState> shell;
  std::atomic<bool> gone{false};  // destroyed, or its destruction requested

  // UI thread only.
  GtkWidget* window = nullptr;  // a reference the shell holds until the window is destroyed
  WebKitWebView* view = nullptr;
  detail::GObjectPtr<WebKitUserContentManager> manager;
  std::vector<detail::SignalConnection> signals;
  NavigationHandler navigation_handler;
  std::vector<WindowEventHandler> event_handlers;
  // Scripts sent before the first page finished loading would run in the document before it and
  // be lost: they wait for that page (or for the shell's own navigation elsewhere).
  bool first_page_done = false;
  std::vector<std::string> held_scripts;
  // In a kept private view still being cleared: what to load once it is clean.
  std::optional<std::string> deferred_load;
  // While the engine finds the web process not answering: the end of its grace.
  detail::SourceId hang_timer;
  bool destroyed = false;
};

// What a signal handler holds: a weak lease, so a late callback after the window is gone does
// nothing.
struct Lease {
  std::weak_ptr<WindowState> window;
};

}  // namespace shell
