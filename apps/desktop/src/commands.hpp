// The program's own commands; the dispatcher's table reads their arguments (sync_body.hpp).
#pragma once

#include <string_view>

#include "shell/app.hpp"
#include "sync_body.hpp"

namespace desktop {

// APP_VERSION.
Answer get_version();
// Sets PAGE_LOADED; null.
Answer page_loaded();
// Starts the main window's navigation to `url` (any address that parses) and trusts its origin
// when it is an http or https one; null.
Answer navigate_to_instance(const shell::AppHandle& app, std::string_view url);
// Starts the program again with its arguments and ends this process.
[[noreturn]] Answer restart_after_update(const shell::AppHandle& app);

}  // namespace desktop
