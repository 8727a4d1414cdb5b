// Code points, UTF-8 and percent-encoding for the parser.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace url::detail {

constexpr char32_t kEof = 0xFFFFFFFF;

inline bool is_ascii_alpha(char32_t c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline bool is_ascii_alnum(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

// Bytes to code points; an ill-formed sequence becomes U+FFFD, as a browser decodes it.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

// The percent-encode sets, each a superset of the one it is built from, except that the
// fragment set is built from the C0 control set beside the query set.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// Appends `c` in UTF-8, each byte that is not ASCII or that is in `set` as "%XX".
void percent_encode(std::string& out, char32_t c, EncodeSet set);
std::string percent_encode(std::u32string_view text, EncodeSet set);
// "%XX" with two hex digits becomes that byte; any other "%" stays.
std::string percent_decode(std::string_view bytes);

}  // namespace url::detail
