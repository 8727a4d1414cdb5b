/*
 * Builds the data: URLs of the built-in pages: an HTML template has a placeholder replaced and is
 * then base64-encoded, so the page needs no file or server; MAIN_INIT_SCRIPT joins two scripts
 * with a newline.
 */
#include "pages.hpp"

#include "base64/base64.hpp"
#include "common/text.hpp"

namespace desktop {

const std::string MAIN_INIT_SCRIPT =
    std::string(UPDATE_BANNER_SCRIPT) + "\n" + std::string(LOADED_REPORT_SCRIPT);

// The placeholder is replaced in the text before encoding, because it cannot be found in the
// base64 form.
std::string page_data_url(std::string_view page, std::string_view placeholder,
                          std::string_view value) {
  return "data:text/html;base64," +
         base64::base64_encode(common::replace_all(std::string(page), placeholder, value));
}

std::string splash_address() {
  return page_data_url(SPLASH_HTML, "__VERSION__", APP_VERSION);
}

std::string offline_address() {
  return page_data_url(OFFLINE_FALLBACK_HTML, "__APP_URL__", APP_URL);
}

}  // namespace desktop
