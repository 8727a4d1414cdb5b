// The embedded pages and scripts, and the addresses the program loads them from (APP_URL and
// APP_VERSION come with build_config.hpp).
#pragma once

#include <string>
#include <string_view>

#include "build_config.hpp"

namespace desktop {

// Embedded verbatim from apps/desktop/pages at build time.
extern const std::string_view SPLASH_HTML;
extern const std::string_view OFFLINE_FALLBACK_HTML;
extern const std::string_view UPDATE_BANNER_SCRIPT;
extern const std::string_view LOADED_REPORT_SCRIPT;

// The banner, then the loaded report: two whole scripts, run in that order at every document
// start. Each catches its own errors, so the report runs whatever the banner does.
extern const std::string MAIN_INIT_SCRIPT;

// The page with every `placeholder` replaced by `value`, as a base64 data: URL.
std::string page_data_url(std::string_view page, std::string_view placeholder,
                          std::string_view value);

std::string splash_address();   // the splash page with the version filled in
std::string offline_address();  // the offline page with APP_URL filled in

}  // namespace desktop
