/*
 * Checks and repairs UTF-8 text. sequence_at judges the sequence that starts at one byte: the lead
 * byte sets the length, and the allowed range of the second byte shuts out overlong forms,
 * surrogates and values above the Unicode maximum. is_valid_utf8 steps through whole sequences and
 * stops at the first one that is ill-formed. to_string_lossy copies well-formed sequences and puts
 * one kReplacement in place of each maximal ill-formed subpart. into_string_lossy gives back its
 * argument unchanged when it is already valid.
 */
#include <cstdint>

#include "vault/fs.hpp"

namespace vault::fs {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart there (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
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
    // Continuation bytes 80..BF, C0, C1 and F5..FF can never start a sequence, so each of them is
    // replaced on its own.
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    // Input that ends too soon fails at the first missing byte: for E2 82 at the end of the text,
    // k=2 fails the bounds test, bad becomes 2, and one replacement covers both bytes.
    const bool in_range = i + k < s.size() && (k == 1 ? byte(i + k) >= lo && byte(i + k) <= hi
                                                      : byte(i + k) >= 0x80 && byte(i + k) <= 0xBF);
    if (!in_range) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string to_string_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    if (size_t len = sequence_at(bytes, i, bad)) {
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

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    size_t len = sequence_at(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace vault::fs
