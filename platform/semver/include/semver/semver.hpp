// Semantic versions (major.minor.patch[-pre-release][+build]) and the order that update checks use.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  // Equal exactly when every part is the same text; consistent with operator<=>.
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict parse of the whole text: no blanks, no leading "v", no leading zeros in numbers or numeric
// pre-release identifiers. Errors name what was wrong and where.
common::Result<Version> parse_version(std::string_view text);

// Normal form: "1.2.3", then "-" and the pre-release identifiers, then "+" and the build
// identifiers.
std::string to_string(const Version& version);

// Total order: major, minor, patch by value; a version without pre-release above one with it,
// pre-release identifiers as in Semantic Versioning 2.0.0; then, only when all of that is equal,
// build metadata: none lowest; numeric identifiers below alphanumeric ones, by value and at equal
// value the one with more leading zeros above; alphanumeric ones in ASCII order; a longer list
// above its own prefix. So 0.1.39-beta < 0.1.39 < 0.1.39+1 < 0.1.39+2.
std::strong_ordering operator<=>(const Version& a, const Version& b);

}  // namespace semver
