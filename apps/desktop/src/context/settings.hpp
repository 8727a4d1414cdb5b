// The application configuration and package information compiled into the program.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver/semver.hpp"
#include "url/url.hpp"

namespace context {

// Hosts that the content security policy admits besides 'self'.
struct CspHosts {
  std::string service;
  std::string font_css;
  std::string font_file;
  std::string youtube;
  std::string youtube_nocookie;
  std::string vk;
  std::string rutube;
};

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<nlohmann::json> windows;  // none: every window is made in code
  std::optional<std::string> csp;
  std::optional<url::Url> dev_url;
  std::optional<url::Url> frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // plugin name -> that plugin's settings
};

struct AppPackageInfo {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

inline constexpr std::string_view PRODUCT_NAME = "QIM";
inline constexpr std::string_view IDENTIFIER = "com.qim.desktop";
inline constexpr std::string_view DEV_URL = "http://localhost:3000/";
inline constexpr std::string_view UPDATE_ENDPOINT_PATH =
    "/api/desktop/update/{{target}}/{{current_version}}";

CspHosts build_csp_hosts();
std::string content_security_policy(const CspHosts& hosts);
std::string update_endpoint_template(std::string_view origin);
nlohmann::ordered_json updater_settings(std::string_view origin, std::string_view pubkey);

// Fatal (exception) when a compiled-in address or version does not parse.
AppSettings build_app_settings();
AppPackageInfo build_package_info();

}  // namespace context
