#include "trusted_origins.hpp"

#include <algorithm>
#include <cctype>

#include "pages.hpp"
#include "url/url.hpp"

namespace desktop {

namespace {
std::set<std::string, std::less<>> service_origin() {
  auto app = url::parse_url(APP_URL);
  if (!app.ok()) return {};
  return {app.value().origin()};
}

// The parser writes an IPv4 host as four decimal numbers; a domain never looks like that (one
// whose last label is a number is read as an address or refused).
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::string_view first;
  for (std::size_t at = 0; at <= host.size(); ++parts) {
    std::size_t dot = std::min(host.find('.', at), host.size());
    std::string_view part = host.substr(at, dot - at);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      return false;
    if (parts == 0) first = part;
    at = dot + 1;
  }
  return parts == 4 && first == "127";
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

bool is_secure_instance(const url::Url& target) {
  if (target.scheme() == "https") return true;
  if (target.scheme() != "http") return false;
  const std::string host = target.hostname();
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

void trust_instance(const url::Url& target) {
  if (!is_secure_instance(target)) return;
  auto& t = TRUSTED_ORIGINS();
  std::lock_guard guard(t.lock);
  t.origins.insert(target.origin());
}

}  // namespace desktop
