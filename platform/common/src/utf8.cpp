/*
 * Classifies UTF-8 with sequence_length, which checks a lead byte and the allowed range of each
 * following byte. It reports either a whole sequence's length or how many bytes form the
 * ill-formed part. next_code_point decodes one sequence. is_valid_utf8 and to_string_lossy jump
 * over ASCII runs with skip_ascii, then check one sequence at a time.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace common {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The first byte from `at` on that is not ASCII (or the size), eight bytes at a time: names and
// texts are mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  for (std::uint64_t word; at + 8 <= bytes.size(); at += 8) {
    std::memcpy(&word, bytes.data() + at, 8);
    // Any byte with its high bit set stops the word scan; the byte loop below finds which one it
    // is.
    if (word & 0x8080808080808080u) break;
  }
  while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
  return at;
}

// The length of the well-formed sequence at `at` (below the size), or 0 with `bad` the length of
// the ill-formed part there (at least 1).
inline std::size_t sequence_length(std::string_view bytes, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  // Narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and code points
  // above U+10FFFF (F4).
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes and the leads C0, C1 and F5 to FF cannot start any sequence: a one-byte
    // part.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool in_range =
        at + k < bytes.size() && (k == 1 ? byte(at + k) >= lo && byte(at + k) <= hi
                                         : byte(at + k) >= 0x80 && byte(at + k) <= 0xBF);
    if (!in_range) {
      // The bytes before the failing one form the part, so E2 82 41 gives a part of 2 and leaves
      // 41 to be read next.
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& at) {
  std::size_t bad = 0;
  const std::size_t len = sequence_length(bytes, at, bad);
  if (len == 0) {
    at += bad;
    return std::nullopt;
  }
  static constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // kLeadBits keeps the payload bits of the lead for each length: for C3 A9 that is 3, then (3 <<
  // 6) | 0x29 = 0xE9.
  char32_t cp = static_cast<std::uint8_t>(bytes[at]) & kLeadBits[len];
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (bytes[at + k] & 0x3F);
  at += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = skip_ascii(bytes, 0); i < bytes.size(); i = skip_ascii(bytes, i)) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_string_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t ascii_end = skip_ascii(bytes, i);
    out.append(bytes.substr(i, ascii_end - i));
    i = ascii_end;
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    if (const std::size_t len = sequence_length(bytes, i, bad)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

std::string into_string_lossy(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return to_string_lossy(bytes);
}

}  // namespace common
