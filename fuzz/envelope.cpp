// The page bridge's message reader over any bytes: the header line, then the arguments. A message
// it accepts, written anew from what it read (the header as a JSON array, the arguments as JSON
// text or base64), must read the same again; a refusal is one of its three texts.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base64/base64.hpp"
#include "common/json.hpp"
#include "envelope.hpp"

namespace {

using shell::detail::Envelope;

void check_refusal(const std::string& error) {
  if (error != shell::detail::MALFORMED_TEXT && error != shell::detail::TOO_LARGE_TEXT &&
      error != common::json_too_deep_text())
    std::abort();
}

std::string header_line(const Envelope& e) {
  return nlohmann::json::array({e.origin, e.command, e.bytes ? "bytes" : "json"}).dump() + "\n";
}

bool same_header(const Envelope& a, const Envelope& b) {
  return a.origin == b.origin && a.command == b.command && a.bytes == b.bytes;
}

std::string written(const shell::Payload& payload) {
  if (const auto* raw = std::get_if<shell::RawBody>(&payload))
    return base64::base64_encode(
        std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  return std::get<nlohmann::json>(payload).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto envelope = shell::detail::read_envelope(input);
  if (!envelope.ok()) {
    check_refusal(envelope.error());
    return 0;
  }
  const Envelope& e = envelope.value();

  // The header written anew before the same arguments.
  const std::string again = header_line(e) + std::string(e.body);
  auto reread = shell::detail::read_envelope(again);
  if (!reread.ok() || !same_header(reread.value(), e) || reread.value().body != e.body)
    std::abort();

  auto payload = shell::detail::read_payload(e);
  if (!payload.ok()) {
    check_refusal(payload.error());
    return 0;
  }
  if (e.bytes != std::holds_alternative<shell::RawBody>(payload.value())) std::abort();

  // The arguments written anew too.
  const std::string rewritten = header_line(e) + written(payload.value());
  auto envelope2 = shell::detail::read_envelope(rewritten);
  if (!envelope2.ok() || !same_header(envelope2.value(), e)) std::abort();
  auto payload2 = shell::detail::read_payload(envelope2.value());
  if (!payload2.ok() || payload2.value() != payload.value()) std::abort();
  return 0;
}
