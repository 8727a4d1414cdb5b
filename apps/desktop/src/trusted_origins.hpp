// TRUSTED_ORIGINS: the origins whose pages may use every command of the main window: the
// service's, and those of the instances the service sent the user to with navigate_to_instance.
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

// Trusts the origin of an http or https address; any other scheme is left out.
void trust_instance(const url::Url& target);

}  // namespace desktop
