// A blocking HTTP GET with libcurl; run it on the blocking pool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/updater.hpp"

namespace updater::detail {

struct ResponseHead {
  long status = 0;
  // The raw value, leading blanks removed; none when a transfer coding frames the body.
  std::optional<std::string> content_length;
};

struct GetRequest {
  std::string url;
  std::string accept;
  ClientOptions client;
  // Called once the final response's head has ended, before any of its body comes; interim
  // answers and followed redirects are not final. False stops the transfer (not an error).
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each body chunk in order; false stops the transfer (not an error).
  std::function<bool(std::string_view)> on_chunk;
};

// Follows redirects, from an https address to https ones only; speaks TLS 1.2 or later, with
// certificates checked against the system trust store unless a switch in `client` is on; proxies
// come from the environment. A stall or a connection not made in time fails the transfer
// (limits.hpp). The error is the HTTP client's text, or the refused redirect's.
common::Result<ResponseHead> http_get(const GetRequest& request);

}  // namespace updater::detail
