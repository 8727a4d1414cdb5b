#include "common/utf8.hpp"

#include <cstdint>

namespace common {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool in_range =
        at + k < bytes.size() && (k == 1 ? byte(at + k) >= lo && byte(at + k) <= hi
                                         : byte(at + k) >= 0x80 && byte(at + k) <= 0xBF);
    if (!in_range) {
      at += k;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  at += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (!next_code_point(bytes, i)) return false;
  return true;
}

std::string to_string_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    if (next_code_point(bytes, i))
      out.append(bytes.substr(start, i - start));
    else
      out.append(kReplacement);
  }
  return out;
}

std::string into_string_lossy(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return to_string_lossy(bytes);
}

}  // namespace common
