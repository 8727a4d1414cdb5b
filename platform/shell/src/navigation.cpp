#include "navigation.hpp"

#include "url/url.hpp"

namespace shell::detail {

bool decide_navigation(const NavigationAttempt& attempt, const NavigationHandler& handler) {
  if (!attempt.main_frame || !handler) return true;
  auto parsed = url::parse_url(attempt.target);
  if (!parsed.ok()) return true;
  return handler(parsed.value());
}

}  // namespace shell::detail
