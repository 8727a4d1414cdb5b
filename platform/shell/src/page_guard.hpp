// What no page may do in a window, whatever its origin: save a file, print, lock the pointer or
// get a permission; its context menu offers nothing that saves or opens a window (no window ever
// opens). A web process that ends, or that leaves the user waiting past UNRESPONSIVE_LIMIT and is
// ended, reaches the window's handlers as WebProcessEnded.
#pragma once

#include <memory>
#include <string_view>

#include "state.hpp"

namespace shell::detail {

// UI thread: guards the window's web view, which the window may have taken from an earlier one.
void guard_page(const std::shared_ptr<WindowState>& window, WebKitWebView* view);

// The line for a download refused in the web view's window.
void report_refused_download(WebKitWebView* view);

// Whether a Content-Disposition value asks for the body to be saved: its type is "attachment",
// in any case.
bool is_attachment(std::string_view disposition);

}  // namespace shell::detail
