// Endpoint addresses, the packaging marker, the download's size and status texts.
#include <charconv>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "protocol.hpp"

namespace updater {

// The version macro must expand to a string literal, because it is joined to the prefix at compile
// time.
const char* const UPDATER_USER_AGENT = "qim-updater/" QIM_UPDATER_VERSION;
// Kept in its own object so the packaging step can find and overwrite it.
[[gnu::used]] const char BUNDLE_KIND[28] = QIM_BUNDLE_KIND_MARKER;

namespace {

// An installer name's marker is this prefix plus the name in capitals, padded with underscores to
// 27 bytes.
constexpr std::string_view kMarkerPrefix = "QIM_BUNDLE_";
// installer_name tries the names in this order; each name gives a distinct marker.
constexpr std::string_view kInstallerNames[] = {"deb", "rpm", "appimage", "msi", "nsis"};

// The IANA HTTP status code registry's reason phrases.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Worked: "deb" becomes "QIM_BUNDLE_DEB" (14 bytes), and resize then adds 13 underscores to reach
// 27. The upper-casing adds 'A' - 'a', which is right only for lower-case ASCII letters, as every
// listed name is.
std::string bundle_marker(std::string_view name) {
  for (auto n : kInstallerNames) {
    if (n != name) continue;
    std::string marker(kMarkerPrefix);
    for (char c : n) marker += static_cast<char>(c - 'a' + 'A');
    marker.resize(27, '_');
    return marker;
  }
  // Any name not in kInstallerNames, including "unknown", has no marker.
  return "";
}

std::string installer_name(std::string_view marker) {
  for (auto n : kInstallerNames) {
    // Compared as whole strings, so a marker that matches none of the generated forms maps to
    // "unknown".
    if (marker == bundle_marker(n)) return std::string(n);
  }
  return "unknown";
}

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    auto c = static_cast<unsigned char>(ch);
    // Example: "1.0.0+build" becomes "1.0.0%2Bbuild". Spaces and other printable ASCII pass
    // through unchanged, and each byte of a multi-byte UTF-8 character is encoded on its own.
    if (c <= 0x1F || c >= 0x7F || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& v) {
  std::string s(endpoint);
  const std::pair<std::string_view, const std::string*> vars[] = {
      {"current_version", &v.current_version},
      {"target", &v.target},
      {"arch", &v.arch},
      {"bundle_type", &v.bundle_type},
  };
  // The percent-encoded spellings are replaced first, so an endpoint whose braces are written as
  // %7B and %7D is filled in the same way as one with literal braces. Values are inserted as
  // given, with no further encoding.
  for (auto [name, value] : vars)
    s = common::replace_all(std::move(s), "%7B%7B" + std::string(name) + "%7D%7D", *value);
  for (auto [name, value] : vars)
    s = common::replace_all(std::move(s), "{{" + std::string(name) + "}}", *value);
  return s;
}

std::optional<std::uint64_t> content_length_total(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  // Only one leading "+" is dropped; a second "+", a "-" or a space then makes from_chars fail,
  // since it takes no sign for an unsigned type.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // A value above 2^64 - 1 sets result_out_of_range, and trailing text such as "12abc" leaves end
  // short, so both give no total rather than a partial one.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string download_status_error(long status) {
  std::string_view reason = "<unknown status code>";
  // A linear scan over the table; a code not in it, such as 299, keeps the placeholder text.
  for (auto [code, text] : kReasons) {
    if (code == status) reason = text;
  }
  // The backticks are part of the returned text.
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason) + "`";
}

}  // namespace updater
