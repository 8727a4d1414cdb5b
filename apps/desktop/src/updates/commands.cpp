#include "updates/commands.hpp"

#include <cstdio>
#include <memory>

#include "os/processes.hpp"
#include "semver/semver.hpp"
#include "updater/settings.hpp"

namespace updates {

namespace {

struct PluginState {
  updater::UpdaterSettings settings;
};

common::Err<shell::InvokeError> fail(std::string text) {
  return common::Err{shell::string_error_value(std::move(text))};
}

}  // namespace

shell::Plugin new_updater_plugin() {
  shell::Plugin p;
  p.name = "updater";
  p.init = [](const nlohmann::json& settings,
              shell::AppHandle) -> common::Result<std::shared_ptr<void>> {
    auto read = updater::read_settings(settings);
    if (!read.ok()) return common::err(read.error());
    return std::shared_ptr<void>(std::make_shared<PluginState>(PluginState{std::move(*read)}));
  };
  return p;
}

common::Result<updater::Updater> get_updater(const shell::AppHandle& app) {
  auto state = shell::plugin_state<PluginState>(app, "updater");
  if (!state) return common::err("the updater plugin is not registered");
  const shell::ShellContext& ctx = shell::shell_context(app);
  auto version = semver::parse_version(ctx.version);
  if (!version.ok()) return common::err(version.error());
  updater::UpdaterInputs inputs;
  inputs.product_name = ctx.product_name;
  inputs.current_version = std::move(*version);
  auto exe = os::current_exe();
  inputs.args.push_back(exe ? exe->string() : ctx.product_name);
  for (auto& a : os::args()) inputs.args.push_back(a);
  // The shell keeps nothing that needs closing before the installer takes over but buffered
  // output.
  inputs.cleanup = [] { std::fflush(nullptr); };
  return updater::get_updater(state->settings, std::move(inputs));
}

UpdateInfo update_info_of(const updater::AvailableUpdate& update) {
  // The release notes are not passed on to pages.
  return UpdateInfo{update.version, update.current_version, ""};
}

void on_download_chunk(DownloadEvents& state, std::uint64_t chunk_len,
                       std::optional<std::uint64_t> total) {
  state.received += chunk_len;
  if (auto progress = download_progress(state.received, total))
    shell::emit_event(state.app, UPDATE_PROGRESS, update_progress_to_json(*progress));
}

void on_download_finished(DownloadEvents& state) {
  shell::emit_event(state.app, UPDATE_DOWNLOADED, nullptr);
}

namespace {

// A check on an updater built afresh; errors carry their command's prefixes.
runtime::Task<common::Result<std::optional<updater::AvailableUpdate>>> fresh_check(
    shell::AppHandle app, std::string check_prefix) {
  auto up = get_updater(app);
  if (!up.ok()) co_return common::err("updater init: " + up.error());
  auto checked = co_await updater::check_update(std::move(*up));
  if (!checked.ok()) co_return common::err(check_prefix + checked.error());
  co_return std::move(*checked);
}

// The newer release, or else what the page is answered: the check's error, or `no_update` when
// there is no newer release.
runtime::Task<common::Result<updater::AvailableUpdate, shell::InvokeResult>> newer_release(
    shell::AppHandle app, std::string check_prefix, shell::InvokeResult no_update) {
  auto checked = co_await fresh_check(app, std::move(check_prefix));
  if (!checked.ok()) co_return common::Err{shell::InvokeResult(fail(checked.error()))};
  if (!checked->has_value()) co_return common::Err{std::move(no_update)};
  co_return std::move(**checked);
}

}  // namespace

runtime::Task<void> check_for_updates(shell::CommandRequest req) {
  shell::AppHandle app = shell::read_app_handle_arg(req);
  shell::InvokeResult no_update = nlohmann::ordered_json(nullptr);
  auto update = co_await newer_release(app, "update check: ", std::move(no_update));
  if (!update.ok()) {
    shell::resolve_command(req, std::move(update).error());
    co_return;
  }
  nlohmann::ordered_json info = update_info_to_json(update_info_of(*update));
  shell::emit_event(app, UPDATE_AVAILABLE, info);
  shell::resolve_command(req, std::move(info));
}

runtime::Task<void> download_and_install_update(shell::CommandRequest req) {
  shell::AppHandle app = shell::read_app_handle_arg(req);
  shell::InvokeResult no_update = fail("no update available");
  auto update = co_await newer_release(app, "check: ", std::move(no_update));
  if (!update.ok()) {
    shell::resolve_command(req, std::move(update).error());
    co_return;
  }
  auto events = std::make_shared<DownloadEvents>(DownloadEvents{app, 0});
  // The callbacks are named and the call made before the co_await, not inside it: GCC 12 destroys
  // a lambda made in the same full-expression as a co_await twice, which would release the
  // `events` pointer it captured once too often (a use after free).
  updater::ChunkCallback on_chunk = [events](std::size_t len, std::optional<std::uint64_t> total) {
    on_download_chunk(*events, len, total);
  };
  updater::FinishCallback on_finish = [events] { on_download_finished(*events); };
  auto install =
      updater::download_and_install(std::move(*update), std::move(on_chunk), std::move(on_finish));
  auto done = co_await std::move(install);
  if (!done.ok()) {
    shell::resolve_command(req, fail("download/install: " + done.error()));
    co_return;
  }
  shell::resolve_command(req, nlohmann::json(nullptr));
}

}  // namespace updates
