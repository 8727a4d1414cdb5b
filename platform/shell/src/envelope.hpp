// A page call as the shell's bridge world sends it: one header line
//   ["<origin>","<command>","json"|"bytes"]
// then a line feed and the arguments: JSON text, or a raw byte body in base64. The header is read
// before the arguments, so a call that is refused costs no more than its header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/command.hpp"

namespace shell::detail {

inline constexpr std::string_view TOO_LARGE_TEXT =
    "bridge message refused: it is larger than 64 MiB";
inline constexpr std::string_view MALFORMED_TEXT = "malformed bridge message";

struct Envelope {
  std::string origin;  // the calling document's origin, "null" when opaque
  std::string command;
  bool bytes = false;     // the arguments are a raw byte body, in base64
  std::string_view body;  // points into the message
};

// The header of a whole message (its length given, NULs included). Errors: TOO_LARGE_TEXT,
// MALFORMED_TEXT.
common::Result<Envelope> read_envelope(std::string_view message);

// The arguments, which must parse whole: trailing text (after a NUL too) is MALFORMED_TEXT.
// Arrays and objects nested deeper than common::JSON_DEPTH_LIMIT are refused with the bounded
// reader's own text, "JSON nested deeper than 128 levels"; a header nested so is MALFORMED_TEXT.
common::Result<Payload> read_payload(const Envelope& envelope);

}  // namespace shell::detail
