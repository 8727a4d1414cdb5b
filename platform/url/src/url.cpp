// The URL parser's state machine.
#include "url/url.hpp"

namespace url {

common::Result<Url> parse_url(std::string_view input) {
  (void)input;
  return common::err("relative URL without a base");
}

common::Result<Url> parse_url(std::string_view input, const Url& base) {
  (void)input;
  (void)base;
  return common::err("relative URL without a base");
}

}  // namespace url
