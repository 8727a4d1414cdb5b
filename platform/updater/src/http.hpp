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
  std::optional<std::string> content_length;  // the raw value, leading blanks removed
};

struct GetRequest {
  std::string url;
  std::string accept;
  ClientOptions client;
  // Called once the final response's head is known; false stops the transfer (not an error).
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each body chunk in order; false stops the transfer (not an error).
  std::function<bool(std::string_view)> on_chunk;
};

// Follows redirects; certificates are checked against the system trust store unless a switch in
// `client` is on; proxies come from the environment. The error is the HTTP client's text.
common::Result<ResponseHead> http_get(const GetRequest& request);

}  // namespace updater::detail
