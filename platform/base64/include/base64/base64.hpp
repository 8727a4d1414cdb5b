// Standard base64 (A-Z, a-z, 0-9, "+", "/"), "=" padded.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace base64 {

// Padded encoding of arbitrary bytes.
std::string base64_encode(std::string_view bytes);

// Strict decoding: canonical padding required, no whitespace, unused bits of the last symbol zero.
// Errors: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding".
common::Result<std::string> base64_decode(std::string_view text);

}  // namespace base64
