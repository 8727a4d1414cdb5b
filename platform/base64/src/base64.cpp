/*
 * Encodes bytes three at a time into four symbols of kAlphabet, and decodes through kDecode, a
 * 256-entry table built at compile time that maps each alphabet byte to its index and every other
 * byte to kInvalid. Decoding runs its strict checks first (symbols, then length, then padding). It
 * then packs six bits per symbol into bytes and rejects set leftover bits, so an accepted text is
 * the one encoding of its bytes.
 */
#include "base64/base64.hpp"

#include <array>
#include <cstdint>

namespace base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

// Byte values outside the alphabet, "=" included, keep kInvalid, which is why a misplaced "=" is
// reported as an invalid symbol.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kDecode = make_decode_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols per started group of three: one byte reserves 4.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A trailing one or two bytes are zero-extended; for "f" (102) the symbols are indices 25 and
    // 32, "Zg", then "==".
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

common::Result<std::string> base64_decode(std::string_view text) {
  // The padding is the run of "=" that ends the text; any "=" before it is a misplaced symbol.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t pad_len = text.size() - data_len;

  for (std::size_t i = 0; i < data_len; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kDecode[byte] == kInvalid) return common::err(symbol_error("Invalid symbol ", byte, i));
  }
  // A lone symbol in the last group carries 6 bits: it cannot make a byte.
  if (data_len % 4 == 1) return common::err("Invalid input length: " + std::to_string(text.size()));
  // Three data symbols in the last group need one "=", two need two, a full group none.
  const std::size_t expected_pad = (4 - data_len % 4) % 4;
  if (pad_len != expected_pad) return common::err("Invalid padding");

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Masking to 24 bits keeps acc from overflowing; at most 12 unread bits are held at any step.
    acc = (acc << 6 | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])])) &
          0xFFFFFF;
    bits += 6;
    // For "Zg": acc is 25, then 1632 with 12 bits, giving byte 1632 >> 4 = 102 and leaving 4 bits,
    // here zero.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits of the last symbol must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = data_len - 1;
    return common::err(
        symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace base64
