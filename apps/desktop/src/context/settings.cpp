/*
 * Builds the compiled-in application settings and package information from the constants in
 * settings.hpp and the build configuration. The content security policy is drawn from a fixed
 * table of directives whose host sources point at CspHosts fields, so the same table renders with
 * the build's hosts or with test hosts. build_app_settings combines that policy with two parsed
 * addresses, the icon list and the updater settings. A parse failure throws through or_fatal
 * instead of leaving a field unset.
 */
#include "context/settings.hpp"

#include <array>
#include <stdexcept>

#include "build_config.hpp"

namespace context {

namespace {

// One source of a directive: a fixed keyword, or a host of the build over a scheme.
struct CspSource {
  enum Kind { Keyword, Host, AnySubdomain } kind;
  std::string_view text;  // the keyword, or the scheme of a host source
  // Must be set for Host and AnySubdomain sources, because source_text dereferences it for every
  // source that is not a keyword. Keyword sources leave it null.
  std::string CspHosts::*host = nullptr;
  std::string_view subdomain = {};  // a fixed subdomain put in front of the host, e.g. "www."
};

struct CspDirective {
  std::string_view name;
  std::vector<CspSource> sources;
};

// The table is built once, on the first call, and reused afterwards. Its order is the order of the
// policy text: eight directives in all.
const std::vector<CspDirective>& csp_table() {
  using S = CspSource;
  static const std::vector<CspDirective> table = {
      {"default-src",
       {{S::Keyword, "'self'"},
        {S::Host, "https", &CspHosts::service},
        {S::AnySubdomain, "https", &CspHosts::service}}},
      {"connect-src",
       {{S::Keyword, "'self'"},
        {S::Host, "https", &CspHosts::service},
        {S::AnySubdomain, "https", &CspHosts::service},
        {S::Host, "wss", &CspHosts::service},
        {S::AnySubdomain, "wss", &CspHosts::service}}},
      {"img-src",
       {{S::Keyword, "'self'"},
        {S::Keyword, "data:"},
        {S::Keyword, "blob:"},
        {S::Keyword, "https:"}}},
      {"media-src", {{S::Keyword, "'self'"}, {S::Keyword, "blob:"}, {S::Keyword, "https:"}}},
      {"style-src",
       {{S::Keyword, "'self'"},
        {S::Keyword, "'unsafe-inline'"},
        {S::Host, "https", &CspHosts::font_css}}},
      {"font-src",
       {{S::Keyword, "'self'"}, {S::Keyword, "data:"}, {S::Host, "https", &CspHosts::font_file}}},
      {"script-src",
       {{S::Keyword, "'self'"}, {S::Keyword, "'unsafe-inline'"}, {S::Keyword, "'unsafe-eval'"}}},
      {"frame-src",
       {{S::Keyword, "'self'"},
        {S::Host, "https", &CspHosts::youtube, "www."},
        {S::Host, "https", &CspHosts::youtube},
        {S::Host, "https", &CspHosts::youtube_nocookie, "www."},
        {S::Host, "https", &CspHosts::vk},
        {S::AnySubdomain, "https", &CspHosts::vk},
        {S::Host, "https", &CspHosts::rutube},
        {S::AnySubdomain, "https", &CspHosts::rutube}}},
  };
  return table;
}

std::string source_text(const CspSource& s, const CspHosts& hosts) {
  if (s.kind == CspSource::Keyword) return std::string(s.text);
  std::string out(s.text);
  out += "://";
  if (s.kind == CspSource::AnySubdomain) out += "*.";
  out += s.subdomain;
  out += hosts.*s.host;
  return out;
}

// Returns the value of a successful result. Otherwise it throws std::runtime_error carrying what,
// then ": ", then the result's error text.
template <class T>
T or_fatal(common::Result<T> r, std::string_view what) {
  if (!r.ok()) throw std::runtime_error(std::string(what) + ": " + r.error());
  return std::move(r).value();
}

}  // namespace

CspHosts build_csp_hosts() {
  // The values are positional, so their order must match the CspHosts fields: service, font_css,
  // font_file, youtube, youtube_nocookie, vk, rutube.
  return {std::string(desktop::build::SERVICE_HOST),
          std::string(desktop::build::FONT_CSS_HOST),
          std::string(desktop::build::FONT_FILE_HOST),
          std::string(desktop::build::YOUTUBE_HOST),
          std::string(desktop::build::YOUTUBE_NOCOOKIE_HOST),
          std::string(desktop::build::VK_HOST),
          std::string(desktop::build::RUTUBE_HOST)};
}

std::string content_security_policy(const CspHosts& hosts) {
  std::string out;
  for (const auto& d : csp_table()) {
    // Directives are separated by "; ", and each source is preceded by one space, which gives text
    // such as "img-src 'self' data: blob: https:".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + source_text(s, hosts);
  }
  return out;
}

// UPDATE_ENDPOINT_PATH is appended as is, so its {{target}} and {{current_version}} placeholders
// stay literal in the result.
std::string update_endpoint_template(std::string_view origin) {
  return std::string(origin) + std::string(UPDATE_ENDPOINT_PATH);
}

nlohmann::ordered_json updater_settings(std::string_view origin, std::string_view pubkey) {
  // ordered_json keeps keys in insertion order, so the object reads active, endpoints, pubkey.
  nlohmann::ordered_json s;
  s["active"] = true;
  s["endpoints"] = nlohmann::ordered_json::array({update_endpoint_template(origin)});
  s["pubkey"] = std::string(pubkey);
  return s;
}

AppSettings build_app_settings() {
  AppSettings s;
  s.product_name = std::string(PRODUCT_NAME);
  s.version = std::string(desktop::APP_VERSION);
  s.identifier = std::string(IDENTIFIER);
  s.csp = content_security_policy(build_csp_hosts());
  // Both addresses come from compiled-in constants. A malformed one throws here and stops the
  // build of the settings.
  s.dev_url = or_fatal(url::parse_url(DEV_URL), "development address");
  s.frontend_dist = or_fatal(url::parse_url(desktop::APP_URL), "application address");
  s.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  s.plugins = nlohmann::ordered_json::object();
  s.plugins["updater"] =
      updater_settings(desktop::build::SERVICE_ORIGIN, desktop::build::UPDATER_PUBKEY);
  return s;
}

// authors and description are left empty. The version is parsed from APP_VERSION, and a failed
// parse throws.
AppPackageInfo build_package_info() {
  return {std::string(PRODUCT_NAME),
          or_fatal(semver::parse_version(desktop::APP_VERSION), "version"), "", "", "qim-desktop"};
}

}  // namespace context
