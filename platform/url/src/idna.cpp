// Domain to ASCII. An ASCII domain is only lower-cased, as browsers do (A-labels in it are not
// checked). In other domains, ASCII labels that are not A-labels are lower-cased and the rest go
// through libidn2's UTS #46 non-transitional processing one label at a time, so no DNS length
// limit applies to the domain as a whole.
#include <idn2.h>

#include <memory>
#include <vector>

#include "host.hpp"
#include "text.hpp"

namespace url::detail {

namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool is_label_separator(char32_t c) {
  return c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61';
}

bool is_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

common::Result<std::string> label_to_ascii(std::u32string_view label) {
  std::string text;
  for (char32_t c : label) utf8_append(text, ascii_lower(c));
  if (is_ascii(label) && !starts_with_ace_prefix(label)) return text;
  auto fail = [] { return common::err("invalid domain name"); };
  char* raw = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()),
                     reinterpret_cast<uint8_t**>(&raw),
                     IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
    return fail();
  Idn2String ascii(raw);
  if (starts_with_ace_prefix(label)) {
    // An A-label must decode to something that needs it: not empty, not plain ASCII.
    char* decoded_raw = nullptr;
    if (idn2_to_unicode_8z8z(ascii.get(), &decoded_raw, 0) != IDN2_OK) return fail();
    Idn2String decoded(decoded_raw);
    if (is_ascii(utf8_decode(decoded.get()))) return fail();
  }
  return std::string(ascii.get());
}

}  // namespace

common::Result<std::string> domain_to_ascii(std::string_view utf8) {
  auto domain = utf8_decode(utf8);
  if (is_ascii(domain)) {
    std::string out;
    for (char32_t c : domain) out += static_cast<char>(ascii_lower(c));
    if (out.empty()) return common::err("empty host");
    return out;
  }
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !is_label_separator(domain[i])) continue;
    auto label = std::u32string_view(domain).substr(start, i - start);
    if (!label.empty()) {
      auto ascii = label_to_ascii(label);
      if (!ascii.ok()) return ascii;
      out += ascii.value();
    }
    if (i < domain.size()) out += '.';
    start = i + 1;
  }
  if (out.empty()) return common::err("empty host");
  return out;
}

}  // namespace url::detail
