// The one private web view that private windows take in turn. Every web view the engine makes
// keeps about 20 kB of the engine's for the rest of the run after it is gone, so a picker a minute
// would grow the program without end. A private window's view is therefore kept when its window
// ends: its web process is ended, its history emptied and its website data cleared, and the next
// private window loads in it only once that is done.
#pragma once

#include <memory>
#include <string>

#include "state.hpp"

namespace shell::detail {

struct TakenView {
  WebKitWebView* view = nullptr;  // floating when new: the window's container takes it
  GObjectPtr<WebKitUserContentManager> manager;  // holds no scripts yet
  bool reused = false;
  bool must_wait = false;  // reused while still being cleared
};

// UI thread: the view of a new private window. A view still being cleared is taken too: the
// window's loads wait (see load_in_window) until it is clean.
TakenView take_private_view(ShellState& shell, const std::shared_ptr<WindowState>& window);

// UI thread, while the window is being destroyed and after its signals are disconnected: takes
// a kept view out of its window and cleans it. False when the window's view is not the kept one.
bool release_private_view(const std::shared_ptr<ShellState>& shell, WindowState& window);

// UI thread: starts loading `href` in the window, or, while its kept view is being cleared, makes
// it the address loaded once the view is clean.
void load_in_window(WindowState& window, const std::string& href);

}  // namespace shell::detail
