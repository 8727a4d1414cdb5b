// A page in a real web view, for the update banner's tests and its snapshot for the docs.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace page_view {

std::string read_file(const std::string& path);

// Loads `html` as https://qim.test/app in a 900 by 200 window, waits up to 20 s for the text the
// page posts to the "result" message handler, and hands the view to `inspect` before tearing it
// down. Nothing when the page did not post in time.
std::optional<std::string> run_page(const std::string& html,
                                    const std::function<void(WebKitWebView*)>& inspect = {});

}  // namespace page_view
