// The pieces of the update protocol that need no network: endpoint addresses, release records,
// the download's total size and status text.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "semver/semver.hpp"

namespace updater {

// User-Agent of every request of the updater.
extern const char* const UPDATER_USER_AGENT;

// The packaging marker: 27 bytes that the packaging step overwrites with one of the forms below.
extern const char BUNDLE_KIND[28];
// "deb", "rpm", "appimage", "msi", "nsis", or "unknown" for a marker left unchanged.
std::string installer_name(std::string_view marker);
// The marker form for an installer name ("nsis" -> its 27-byte form); empty for other names.
std::string bundle_marker(std::string_view installer_name);

// Control bytes, 0x7F, bytes from 0x80 up and "+" as %XX (upper-case hex).
std::string encode_version(std::string_view version);

struct EndpointValues {
  std::string current_version;  // encoded
  std::string target;
  std::string arch;
  std::string bundle_type;
};
// Replaces the four variables, percent-encoded and then plain, in the endpoint's text.
std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseRecord {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as received, checked as RFC 3339
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;  // top level, used without "platforms"
  std::optional<std::string> signature;
  nlohmann::json raw;
};

// Checks an RFC 3339 date and time; the error is the date reader's text.
common::Result<void> check_rfc3339(std::string_view text);

common::Result<ReleaseRecord> read_release(const nlohmann::json& value);

// The package's address and signature for `target`-`arch`[-`bundle_type`].
common::Result<PlatformEntry> select_platform(const ReleaseRecord& record, std::string_view target,
                                              std::string_view arch, std::string_view bundle_type);

// The total from a Content-Length value: digits with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> content_length_total(std::optional<std::string_view> header);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_error(long status);

}  // namespace updater
