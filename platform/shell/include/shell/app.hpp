// The application: builder with plugins, one setup hook and one command handler; the event loop on
// the main thread (it ends when the last window has closed); the handle through which any thread
// finds windows, emits events and restarts the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace shell {

struct ShellState;  // shared by the application and every handle
struct CommandRequest;

// A window icon: straight (non-premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
struct RgbaIcon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// One page call as the access check sees it.
struct PageCall {
  std::string command;        // full name as sent ("plugin:<plugin>|<command>" for plugin calls)
  std::string window_label;   // the calling window
  std::string webview_label;  // the calling web view (labelled like its window)
  std::string origin;         // the page's origin, "null" for opaque origins
};

// The refusal text, or nothing when the call may go on to its handler.
using PageCallCheck = std::function<std::optional<std::string>(const PageCall&)>;

// Bounds on what the pages of every window may take. Zero keeps the engine's own.
struct ContentBounds {
  // Bytes one origin may keep in a window's data folder (IndexedDB, the cache API and the like):
  // past it the page's write fails with a QuotaExceededError. The engine holds every origin of a
  // folder to the same bound, and an inner frame of another origin to a tenth of it.
  std::uint64_t origin_storage = 0;
  // Bytes all origins together may keep in one data folder: past it the engine removes the data
  // of the origins used least recently, except those with a page open.
  std::uint64_t total_storage = 0;
  // Memory one web process may take: past it the engine ends the process, and its window hears
  // WebProcessEnded.
  std::uint64_t web_process_memory = 0;
};

// What the shell takes from the program's generated context.
struct ShellContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the default web-view data folder
  RgbaIcon default_window_icon;
  nlohmann::json plugin_settings = nlohmann::json::object();  // {"<plugin name>": settings, ...}
  // Called, under one lock, for every "plugin:" call except the shell's own channel-data fetch.
  PageCallCheck page_call_check;
  ContentBounds content_bounds;
};

// The built application: what build_app returns, the setup hook receives and run_app runs. Cheap,
// copyable, usable from any thread. A default-constructed handle refers to no application.
struct AppHandle {
  std::shared_ptr<ShellState> state;
};

// Runs once on the UI thread on the event loop's first turn. An error is fatal: the shell writes
// "Failed to setup app: {}" to standard error and exits with status 101.
using SetupHook = std::function<common::Result<void>(AppHandle&)>;

// Takes every page call whose name does not begin with "plugin:". Returns false when it does not
// know the name (the request is then answered "Command {} not found"); true when it took the call.
using CommandHandler = std::function<bool(CommandRequest)>;

// A plugin: its settings (the context's plugin_settings entry under its name, or null) are handed
// to `init` while the application is built; the returned state is reachable through plugin_state.
// `commands`, when set, takes the plugin's page calls that passed the check, with the name after
// "|" in CommandRequest::name; same contract as CommandHandler.
struct Plugin {
  std::string name;
  std::function<common::Result<std::shared_ptr<void>>(const nlohmann::json& settings, AppHandle)>
      init;
  CommandHandler commands;
};

struct AppBuilder {
  std::vector<Plugin> plugins;
  SetupHook setup;
  CommandHandler command_handler;
  PageCallCheck command_check;
};

AppBuilder new_app_builder();
void register_plugin(AppBuilder& builder, Plugin plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);
void set_command_handler(AppBuilder& builder, CommandHandler handler);
// Asked on the UI thread for every call bound for the command handler, before its arguments are
// read: a text refuses the call with that text, so a refused call costs no more than its name.
void set_command_check(AppBuilder& builder, PageCallCheck check);

// On the main thread: opens the display and initialises the plugins in registration order. A
// plugin's failure is the build's error.
common::Result<AppHandle> build_app(AppBuilder builder, ShellContext context);

// Runs the GTK main loop on the calling (main) thread until the last window has closed.
common::Result<void> run_app(AppHandle app);

// Native event listeners. Pages cannot subscribe in this configuration (the event group is
// refused), so with no native listener an emitted event goes nowhere.
using EventListener = std::function<void(const nlohmann::ordered_json& payload)>;
std::uint64_t listen_event(const AppHandle& handle, std::string name, EventListener listener);
void unlisten_event(const AppHandle& handle, std::uint64_t id);
// Calls every listener of `name`, from the calling thread, outside the shell's lock.
void emit_event(const AppHandle& handle, std::string_view name,
                const nlohmann::ordered_json& payload);

// Flushes standard output and error, starts the own executable again with the same arguments
// (without the program path) and exits with status 0, also when the new process cannot be started.
[[noreturn]] void restart_app(const AppHandle& handle);

// The state a plugin's init returned; nothing when no such plugin exists. T must be the type that
// init created.
std::shared_ptr<void> plugin_state_erased(const AppHandle& handle, std::string_view name);
template <class T>
std::shared_ptr<T> plugin_state(const AppHandle& handle, std::string_view name) {
  return std::static_pointer_cast<T>(plugin_state_erased(handle, name));
}

const ShellContext& shell_context(const AppHandle& handle);

}  // namespace shell
