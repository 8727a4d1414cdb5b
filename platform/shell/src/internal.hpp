// Functions shared between the shell's source files.
#pragma once

#include <memory>

#include "shell/command.hpp"
#include "shell/window.hpp"
#include "state.hpp"

namespace shell::detail {

// UI thread: ends the loop once no window exists or is waiting to be created.
void quit_if_no_windows(ShellState& shell);

// UI thread: creates the native window and web view of a reserved window.
void create_native_window(const std::shared_ptr<ShellState>& shell,
                          const std::shared_ptr<WindowState>& window, WebviewWindowBuilder options);

// UI thread: the shell's page-side script for one web view, holding that view's bridge key.
std::string bridge_script(const std::string& key);
// The script message handler's name.
inline constexpr const char* BRIDGE_HANDLER = "qimShell";

// UI thread: connects the page bridge of a window's content manager.
void connect_bridge(const std::shared_ptr<WindowState>& window);

// UI thread: routes one page call from `window` and answers it unless a handler took it.
void dispatch_call(ShellState& shell, CommandRequest request, const PageCall& call);

// UI thread: calls a window's event handlers.
void emit_window_event(WindowState& window, WindowEventKind kind);

}  // namespace shell::detail
