// The open_provider_browser command: a picker window on a video service, from which the first
// navigation to a video link is taken as the answer (or nothing when the window goes away).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "provider_browser/pending_link.hpp"
#include "provider_browser/providers.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace provider_browser {

inline constexpr std::string_view OPEN_PROVIDER_BROWSER = "open_provider_browser";

// The command's task: reads `provider` and the optional `title`, runs the picker and answers the
// page with the link text, null, or an error text. The dispatcher spawns it. The argument check
// and the call's turn happen in this call itself, before the task starts: called on the UI
// thread as the dispatcher does, overlapping calls take their turns in the page's order.
runtime::Task<void> open_provider_browser(shell::CommandRequest request);

// A turn in the order of the calls: the newest turn owns the picker. open_provider_browser takes
// one for every call with a valid provider key.
std::uint64_t take_picker_turn();

// The picker itself, for a call holding `turn`: the link, nothing when the window went away or a
// newer call took over, or "bad home url: {}" / "build window: {}". Replaces an open picker
// (whose own handler answers its call with nothing) once that window is destroyed.
runtime::Task<common::Result<PickedLink>> run_picker(shell::AppHandle app, Provider provider,
                                                     std::optional<std::string> title,
                                                     std::uint64_t turn);

// The picker's navigation handler: asked about each hop of each top-level navigation.
shell::NavigationHandler make_capture_handler(const re2::RE2& pattern, PendingLinkShare slot);

// The picker's window-event handler: a close request, the destruction or the end of its page's web
// process answers nothing if no link was taken yet (the call then destroys the window); a close
// is never prevented.
void on_provider_window_closed(PendingLink& slot, const shell::WindowEvent& event);
shell::WindowEventHandler make_closed_handler(PendingLinkShare slot);

}  // namespace provider_browser
