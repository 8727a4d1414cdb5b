// Windows, each with one web view labelled like the window. At most one window per label.
//
// Threads: the shell's rules are in platform/shell/README.md, "Threads".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace url {
struct Url;
}

namespace shell {

struct WindowState;  // the shell's record of one window; reached through a weak lease

// WebProcessEnded: the window's page is gone, and the window stays blank until it is navigated:
// its web process crashed, went past its memory bound, or was ended for not answering.
enum class WindowEventKind { CloseRequested, Destroyed, WebProcessEnded };
struct WindowEvent {
  WindowEventKind kind;
  std::string label;
};

// Asked on the UI thread about each hop of a top-level navigation (the address it goes to, then
// each redirect) with the parsed target; false refuses that hop and the navigation stops there.
// Inner-frame navigations and targets that do not parse proceed without asking.
using NavigationHandler = std::function<bool(const url::Url& target)>;
// How long the shell lets a web process go on not answering, once the engine has found it so,
// before it ends it. The engine finds it so when the user's typing has waited 3 s for an answer
// (clicks it does not watch).
inline constexpr std::chrono::seconds UNRESPONSIVE_LIMIT{5};

// Called on the UI thread with each of the window's events; it cannot prevent a close.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct InitScript {
  std::string source;
  bool main_frame_only = true;  // runs at document start, before the page's own scripts
};

// Options of a window to build; the defaults are the shell's.
struct WebviewWindowBuilder {
  AppHandle app;
  std::string label;
  std::string url;  // start address (data: URLs included)
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool centered = false;
  bool transparent = false;
  bool visible = true;
  bool incognito = false;  // private browsing: nothing outlives the web view
  std::optional<std::string> user_agent;
  // Base data and cache folder of the web view (its cookies too), created with its parents when
  // missing; relative paths are taken from the working folder. Default: the identifier's folder
  // under the user's XDG data (and cache) folder.
  std::optional<std::string> data_directory;
  std::vector<InitScript> init_scripts;
  NavigationHandler navigation_handler;
  std::vector<WindowEventHandler> event_handlers;
};

// A cheap, copyable, thread-safe reference to one window (not to whatever later carries its label).
struct WebviewWindow {
  std::string label;
  std::weak_ptr<WindowState> lease;
};

WebviewWindowBuilder new_webview_window(const AppHandle& app, std::string label, std::string url);
void set_window_title(WebviewWindowBuilder& b, std::string title);
void set_window_inner_size(WebviewWindowBuilder& b, int width, int height);
void set_window_resizable(WebviewWindowBuilder& b, bool resizable);
void set_window_decorations(WebviewWindowBuilder& b, bool decorations);
void set_window_always_on_top(WebviewWindowBuilder& b, bool on_top);
void set_window_skip_taskbar(WebviewWindowBuilder& b, bool skip);
void center_window(WebviewWindowBuilder& b);
void set_window_transparent(WebviewWindowBuilder& b, bool transparent);
void set_window_visible(WebviewWindowBuilder& b, bool visible);
void set_data_directory(WebviewWindowBuilder& b, std::string dir);
void set_incognito(WebviewWindowBuilder& b, bool incognito);
void set_user_agent(WebviewWindowBuilder& b, std::string user_agent);
void add_initialization_script(WebviewWindowBuilder& b, std::string source,
                               bool main_frame_only = true);
void set_navigation_handler(WebviewWindowBuilder& b, NavigationHandler handler);
void on_window_event(WebviewWindowBuilder& b, WindowEventHandler handler);

// Fails when the label is held by a live window ("a window labelled \"x\" already exists"), when
// the data folder cannot be created, or when the application is not built.
common::Result<WebviewWindow> build_webview_window(WebviewWindowBuilder builder);

// The live window with that label, if any.
std::optional<WebviewWindow> get_webview_window(const AppHandle& app, std::string_view label);

// Registers a further event handler on a built window (posted like the operations below). On a
// window that has already ended, the handler is called once with Destroyed.
void on_window_event(const WebviewWindow& w, WindowEventHandler handler);

void eval_script(const WebviewWindow& w, std::string script);
// Fails only when the window is already gone at the call.
common::Result<void> navigate_webview(const WebviewWindow& w, const url::Url& target);
common::Result<void> navigate_webview(const WebviewWindow& w, std::string href);
void show_window(const WebviewWindow& w);
// As if the user closed it: its handlers see CloseRequested, then it is destroyed.
void close_window(const WebviewWindow& w);
// Destroyed without a close request. The label is free again as soon as this returns.
void destroy_window(const WebviewWindow& w);

// True while the window has been neither destroyed nor asked to be.
bool window_alive(const WebviewWindow& w);

}  // namespace shell
