// Two versions split at the first newline: each accepted one prints to a text that parses back to
// it, and the order is a consistent total order on the pair.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "semver/semver.hpp"

namespace {
void check_round_trip(const semver::Version& v) {
  auto again = semver::parse_version(semver::to_string(v));
  if (!again.ok() || !(again.value() == v) || (v <=> again.value()) != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  auto a = semver::parse_version(input.substr(0, nl));
  if (a.ok()) check_round_trip(a.value());
  if (nl == std::string_view::npos) return 0;
  auto b = semver::parse_version(input.substr(nl + 1));
  if (!b.ok()) return 0;
  check_round_trip(b.value());
  const auto ab = a.ok() ? (a.value() <=> b.value()) : std::strong_ordering::equal;
  if (a.ok()) {
    const auto ba = b.value() <=> a.value();
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    if ((ab == 0) != (a.value() == b.value())) std::abort();
  }
  return 0;
}
