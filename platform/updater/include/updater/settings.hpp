// The updater's settings: the "updater" entry of the application's plugin settings.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace updater {

// How much the installer shows of itself (the installMode setting).
enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // parsed URL templates, serialised (braces as %7B / %7D)
  std::string pubkey;                  // base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the settings object once, when the application is built. Unknown keys are ignored; each
// key is also accepted in its kebab-case spelling. A failure here fails the application's build.
common::Result<UpdaterSettings> read_settings(const nlohmann::json& value);

}  // namespace updater
