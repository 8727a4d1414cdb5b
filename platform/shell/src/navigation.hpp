// Whether a navigation may proceed, decided hop by hop over plain data, and the web view's signals
// that feed it.
#pragma once

#include <memory>
#include <string>

#include "shell/window.hpp"
#include "state.hpp"

namespace shell::detail {

struct NavigationAttempt {
  std::string target;  // the address as the engine reports it
  bool main_frame = true;
};

// Inner frames, views without a handler and targets that do not parse proceed unasked; otherwise
// the handler decides.
bool decide_navigation(const NavigationAttempt& attempt, const NavigationHandler& handler);

// What the shell learns of one navigation of the main frame, in the order it learns it.
enum class NavigationStep {
  Started,       // a new navigation: nothing of the last one carries over
  FirstRequest,  // the first hop's address, as its request goes out
  RedirectHop,   // a redirect hop's address, before its request is sent
  Redirected,    // a redirect hop that was followed, with its address
  Response,      // the response that would show the page
};

struct MainFrameNavigation {
  bool refused = false;     // a hop was refused: the rest goes nowhere, unasked
  bool hop_judged = false;  // the redirect hop under way was judged before it was sent
};

// Whether the navigation may go past `step`. The handler is asked once per hop, at the first step
// that names it; once a hop is refused every later step is refused without asking.
bool continue_navigation(MainFrameNavigation& navigation, NavigationStep step,
                         const std::string& address, const NavigationHandler& handler);

// Whether a redirect hop's request, by its Sec-Fetch-Dest header (null when absent), is the main
// frame's: "document" is a top-level navigation's destination alone.
bool is_main_frame_destination(const char* destination);

// UI thread: judges the top-level navigations of a window's web view with its navigation handler.
// Does nothing for a window without one.
void connect_navigation(const std::shared_ptr<WindowState>& window, WebKitWebView* view);

}  // namespace shell::detail
