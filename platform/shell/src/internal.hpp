// Functions shared between the shell's source files.
#pragma once

#include <memory>

#include "routing.hpp"
#include "shell/command.hpp"
#include "shell/window.hpp"
#include "state.hpp"

namespace shell::detail {

// UI thread: the lease's window while it has been neither destroyed nor asked to be.
std::shared_ptr<WindowState> live(const Lease& lease);

// UI thread: ends the loop once no window exists or is waiting to be created.
void quit_if_no_windows(ShellState& shell);

// UI thread: creates the native window and web view of a reserved window.
void create_native_window(const std::shared_ptr<ShellState>& shell,
                          const std::shared_ptr<WindowState>& window, WebviewWindowBuilder options);

// The page bridge's two scripts (bridge_scripts.cpp): the half in the page's world that defines
// BRIDGE_GLOBAL, and the half in BRIDGE_WORLD that alone posts to BRIDGE_HANDLER.
std::string page_bridge_script();
std::string world_bridge_script();
inline constexpr const char* BRIDGE_HANDLER = "qimShell";
inline constexpr const char* BRIDGE_WORLD = "qim-shell-bridge";

// UI thread: connects the page bridge of a window's content manager.
void connect_bridge(const std::shared_ptr<WindowState>& window);

// Where a call goes: the access check for plugin calls, the program's command check for the
// others. Asked before the call's arguments are read.
Route route_page_call(ShellState& shell, const PageCall& call);
// UI thread: hands a routed call to its handler, or answers it.
void deliver_call(ShellState& shell, const Route& route, CommandRequest request,
                  const PageCall& call);

// UI thread: calls a window's event handlers.
void emit_window_event(WindowState& window, WindowEventKind kind);

// UI thread: evaluates `script` in the window's page, or holds it until the window's first page
// has loaded; release_held_scripts ends the wait and runs what was held, in order.
void run_script(WindowState& window, std::string script);
void release_held_scripts(WindowState& window);

}  // namespace shell::detail
