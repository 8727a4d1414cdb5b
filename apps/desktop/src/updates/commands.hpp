// The update commands, the updater plugin they reach the updater through, and the events.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "updater/updater.hpp"
#include "updates/records.hpp"

namespace updates {

inline constexpr const char* UPDATE_AVAILABLE = "update-available";
inline constexpr const char* UPDATE_PROGRESS = "update-progress";
inline constexpr const char* UPDATE_DOWNLOADED = "update-downloaded";

// The updater component as a shell plugin named "updater": it reads its settings once, while the
// application is built (a bad setting fails the build).
shell::Plugin new_updater_plugin();

// An updater built afresh from the plugin's settings, for the running program.
common::Result<updater::Updater> get_updater(const shell::AppHandle& app);

UpdateInfo update_info_of(const updater::AvailableUpdate& update);

// The download's callbacks: one progress event per chunk while the total is known and not 0,
// then one downloaded event.
struct DownloadEvents {
  shell::AppHandle app;
  std::uint64_t received = 0;
};
void on_download_chunk(DownloadEvents& state, std::uint64_t chunk_len,
                       std::optional<std::uint64_t> total);
void on_download_finished(DownloadEvents& state);

runtime::Task<void> check_for_updates(shell::CommandRequest req);
runtime::Task<void> download_and_install_update(shell::CommandRequest req);

}  // namespace updates
