// The decoder is strict, so whatever it accepts is the canonical encoding of what it returns;
// and every encoding decodes back to its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base64/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = base64::base64_decode(input);
  if (decoded.ok() && base64::base64_encode(decoded.value()) != input) std::abort();
  auto back = base64::base64_decode(base64::base64_encode(input));
  if (!back.ok() || back.value() != input) std::abort();
  return 0;
}
