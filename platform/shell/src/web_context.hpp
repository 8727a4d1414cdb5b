// The web contexts the shell makes, one per data folder and the private ones: each with the
// application's content bounds and the engine's sandbox where it can start. A download one of them
// starts is cancelled before it writes anything.
#pragma once

#include <optional>
#include <string>

#include "state.hpp"

namespace shell::detail {

// UI thread: a new web context keeping its data in `data_dir` (which exists), or a private one
// without.
GObjectPtr<WebKitWebContext> make_web_context(ShellState& shell,
                                              const std::optional<std::string>& data_dir);

// Why the engine's sandbox cannot start here, in one short line; nothing when it can. Runs its
// launcher once with the namespaces it asks for.
std::optional<std::string> sandbox_refusal();

}  // namespace shell::detail
