#include "envelope.hpp"

#include "base64/base64.hpp"
#include "common/json.hpp"

namespace shell::detail {

common::Result<Envelope> read_envelope(std::string_view message) {
  if (message.size() > BRIDGE_MESSAGE_LIMIT) return common::err(std::string(TOO_LARGE_TEXT));
  // No JSON text holds a raw NUL, and the JSON reader would take one for the end of its input.
  auto end = message.find('\n');
  if (end == std::string_view::npos || message.find('\0') != std::string_view::npos)
    return common::err(std::string(MALFORMED_TEXT));
  auto read = common::parse_json(message.substr(0, end));
  if (!read.ok()) return common::err(std::string(MALFORMED_TEXT));
  const nlohmann::json& header = read.value();
  if (!header.is_array() || header.size() != 3 || !header[0].is_string() ||
      !header[1].is_string() || !(header[2] == "json" || header[2] == "bytes"))
    return common::err(std::string(MALFORMED_TEXT));
  return Envelope{header[0].get<std::string>(), header[1].get<std::string>(), header[2] == "bytes",
                  message.substr(end + 1)};
}

common::Result<Payload> read_payload(const Envelope& envelope) {
  if (envelope.bytes) {
    auto raw = base64::base64_decode(envelope.body);
    if (!raw.ok()) return common::err(std::string(MALFORMED_TEXT));
    return Payload{RawBody(raw.value().begin(), raw.value().end())};
  }
  auto args = common::parse_json(envelope.body);
  if (args.ok()) return Payload{std::move(args).value()};
  // Arguments the page's own JSON writer made, only deeper than anyone's data: the page is told
  // so, where a broken message is not told what broke.
  if (args.error() == common::json_too_deep_text()) return common::err(args.error());
  return common::err(std::string(MALFORMED_TEXT));
}

}  // namespace shell::detail
