#include "text.hpp"

#include "common/utf8.hpp"

namespace url::detail {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();)
    out += common::next_code_point(bytes, i).value_or(U'\uFFFD');
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

namespace {

using AsciiSet = std::array<bool, 128>;

constexpr AsciiSet extend(AsciiSet base, std::string_view extra) {
  for (char c : extra) base[static_cast<unsigned char>(c)] = true;
  return base;
}

constexpr AsciiSet c0_control_set() {
  AsciiSet s{};
  for (int c = 0; c < 0x20; ++c) s[c] = true;
  s[0x7F] = true;
  return s;
}

constexpr AsciiSet kC0 = c0_control_set();
constexpr AsciiSet kFragment = extend(kC0, " \"<>`");
constexpr AsciiSet kQuery = extend(kC0, " \"#<>");
constexpr AsciiSet kSpecialQuery = extend(kQuery, "'");
constexpr AsciiSet kPath = extend(kQuery, "?^`{}");
constexpr AsciiSet kUserinfo = extend(kPath, "/:;=@[\\]|");
constexpr AsciiSet kComponent = extend(kUserinfo, "$%&+,");

constexpr const AsciiSet& set_table(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return kC0;
    case EncodeSet::fragment:
      return kFragment;
    case EncodeSet::query:
      return kQuery;
    case EncodeSet::special_query:
      return kSpecialQuery;
    case EncodeSet::path:
      return kPath;
    case EncodeSet::userinfo:
      return kUserinfo;
    case EncodeSet::component:
      return kComponent;
  }
  return kC0;
}

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80 && !set_table(set)[c]) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  utf8_append(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

std::string percent_encode(std::u32string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) percent_encode(out, c, set);
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace url::detail
