// A URL parser following the WHATWG URL Standard: parsing (absolute, or against a base),
// the record it yields and its serialisation. Hosts are held in their ASCII form (IDNA applied).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace url {

// The parsed URL record. Every text is ASCII and already percent-encoded where needed.
struct Url {
  std::string scheme_;  // lower case, without ":"
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;      // serialised host; absent for URLs without authority
  std::optional<std::uint16_t> port_;    // absent when none or the scheme's default
  bool opaque_path_ = false;             // "mailto:x", "data:..." and the like
  std::vector<std::string> path_;        // segments; one element holding the text when opaque
  std::optional<std::string> query_;     // without "?"
  std::optional<std::string> fragment_;  // without "#"

  std::string href() const;      // the whole serialisation
  std::string origin() const;    // "https://host[:port]", or "null" for an opaque origin
  std::string protocol() const;  // scheme followed by ":"
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;      // hostname, then ":" and the port when there is one
  std::string hostname() const;  // "" when there is no host
  std::string port() const;      // decimal text, "" for none
  std::string pathname() const;
  std::string search() const;  // "?" and the query, "" when the query is absent or empty
  std::string hash() const;    // "#" and the fragment, "" when absent or empty

  bool special() const;  // http, https, ws, wss, ftp or file

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL. Any byte string is accepted as input; ill-formed UTF-8 is read as
// U+FFFD. Failures, one text per kind: "relative URL without a base", "empty host",
// "invalid port number", "invalid domain character", "invalid host character" (an opaque host),
// "invalid domain name" (IDNA), "invalid IPv4 address", "invalid IPv6 address".
// Pure functions: safe to call from any thread.
common::Result<Url> parse_url(std::string_view input);
// Parses `input` against `base`.
common::Result<Url> parse_url(std::string_view input, const Url& base);

// The scheme's default port, or none (special schemes only; "file" has none).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace url
