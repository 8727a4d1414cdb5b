// TRUSTED_ORIGINS: the origins whose pages may use every command of the main window: the
// service's, and those of the secure instances the service sent the user to with
// navigate_to_instance.
// Built on first use with the service's origin; it only grows.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace url {
struct Url;
}

namespace desktop {

struct TrustedOrigins {
  std::mutex lock;
  std::set<std::string, std::less<>> origins;
};

TrustedOrigins& TRUSTED_ORIGINS();

// An opaque origin ("null") is never trusted.
bool is_trusted_origin(std::string_view origin);

// Whether an instance at `target` is a secure context: https, or http on this machine
// ("localhost", 127.0.0.0/8, [::1]), a developer's own instance. A plain-http page elsewhere can
// be changed by anyone on the way.
bool is_secure_instance(const url::Url& target);

// Trusts the origin of an address that is_secure_instance accepts; any other is left out.
void trust_instance(const url::Url& target);

}  // namespace desktop
