// Host parsing: domains (IDNA to ASCII), IPv4 in all its numeric forms, IPv6, opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace url::detail {

// Parses a host and gives its serialisation. `opaque` is for non-special schemes.
common::Result<std::string> parse_host(std::u32string_view input, bool opaque);

// UTS #46 ToASCII of a domain as the URL parser needs it ("" input fails).
common::Result<std::string> domain_to_ascii(std::string_view utf8);

}  // namespace url::detail
