#include "trusted_origins.hpp"

#include "pages.hpp"
#include "url/url.hpp"

namespace desktop {

namespace {
std::set<std::string, std::less<>> service_origin() {
  auto app = url::parse_url(APP_URL);
  if (!app.ok()) return {};
  return {app.value().origin()};
}
}  // namespace

TrustedOrigins& TRUSTED_ORIGINS() {
  static TrustedOrigins trusted{{}, service_origin()};
  return trusted;
}

bool is_trusted_origin(std::string_view origin) {
  auto& t = TRUSTED_ORIGINS();
  std::lock_guard guard(t.lock);
  return t.origins.contains(origin);
}

void trust_instance(const url::Url& target) {
  if (target.scheme() != "https" && target.scheme() != "http") return;
  auto& t = TRUSTED_ORIGINS();
  std::lock_guard guard(t.lock);
  t.origins.insert(target.origin());
}

}  // namespace desktop
