// The updater: asks the update endpoint for a newer release, downloads and verifies its package
// and installs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "semver/semver.hpp"
#include "updater/settings.hpp"

namespace updater {

// What the program hands in besides the settings.
struct UpdaterInputs {
  std::string product_name;
  semver::Version current_version;
  std::vector<std::string> args;  // the command line as received, the program's path first
  // The shell's clean-up before exit, run just before an installer starts; the program goes on
  // after it when the start fails.
  std::function<void()> cleanup;
};

struct ClientOptions {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  ClientOptions client;
  std::string target = "windows";
  std::string arch = "x86_64";
  std::string installer_name;  // from the packaging marker
  semver::Version current_version;
  std::string product_name;
  std::vector<std::string> args;
  std::filesystem::path extract_path;  // the executable's folder
  std::function<void()> cleanup;
};

// What the installation needs besides the package.
struct InstallInputs {
  std::string product_name;
  std::string version;  // of the new release
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;  // passed on unchanged
  std::vector<std::string> program_args;    // as the process received them, its path first
  std::function<void()> cleanup;            // run just before the installer starts
};

// A newer release, as check_update finds it.
struct AvailableUpdate {
  // The release, from its record. The program reads the two versions, all that a page is shown;
  // the download takes the package's address and signature.
  std::string version;          // normal form
  std::string current_version;  // normal form
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;
  // The download's and the installation's inputs, from the Updater that found the release: the
  // program passes them on unread.
  ClientOptions client;
  std::string pubkey;
  InstallInputs install;
};

common::Result<Updater> get_updater(const UpdaterSettings& settings, UpdaterInputs inputs);

// Each call asks the endpoints again. No value: no newer release.
runtime::Task<common::Result<std::optional<AvailableUpdate>>> check_update(Updater updater);

using ChunkCallback =
    std::function<void(std::size_t chunk_len, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

// A step of its own, as check_update and verify_signature are: download_and_install begins with it.
// Downloads the package into memory. `on_chunk` runs for each chunk, in order and one at a time,
// before the chunk is appended; `on_finish` once after the last one. Both run on the blocking-pool
// thread that drives the transfer, so they must not block. What `on_chunk` throws ends the download
// with an error, as memory running out does ("Cannot allocate memory (os error 12)"); a package
// longer than PACKAGE_BODY_LIMIT (src/limits.hpp) fails it too.
runtime::Task<common::Result<std::string>> download(AvailableUpdate update, ChunkCallback on_chunk,
                                                    FinishCallback on_finish);

// Download, signature check, installation. Returns only with an error: once the installer has
// started, the process ends. A process starts one installer at most: a download that finishes
// while another's installer is being started waits for that, and goes on to its own only if
// that start failed.
runtime::Task<common::Result<void>> download_and_install(AvailableUpdate update,
                                                         ChunkCallback on_chunk,
                                                         FinishCallback on_finish);

}  // namespace updater
