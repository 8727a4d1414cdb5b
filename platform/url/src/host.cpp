/*
 * Turns a host's code points into its serialised form. parse_host chooses the route: bracketed
 * input goes through parse_ipv6 and serialize_ipv6; an opaque host is only checked for forbidden
 * code points and percent-encoded; any other input is percent-decoded, converted by
 * domain_to_ascii, checked for forbidden domain code points and, when its last label reads as a
 * number, re-parsed as IPv4 and written in dotted decimal. The helpers keep no state and report
 * failures as Result texts.
 */
#include "host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "text.hpp"

namespace url::detail {

namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied byte by byte to domain_to_ascii's output; unlike an opaque host, a domain may not keep
// "%", C0 controls or DEL.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept, so "a..b." gives "a", "", "b", "". Empty text gives one empty part, so the
// result is never empty and callers may call back().
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// An IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values saturate far above 2^32,
// so a long part cannot overflow and still fails the range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with no digits leaves an empty part and yields 0; a lone "0" stays decimal; "010" is
  // octal 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      digit = (c | 0x20) - 'a' + 10;
    else
      return std::nullopt;
    // Rejects digits beyond the radix, such as "9" in octal or "a" in decimal.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// One trailing dot is ignored, so "1.2.3.4." is judged by "4". Then "foo.09" counts as numeric
// because it is all digits, and parse_ipv4 later rejects it, since 9 is not an octal digit.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  return digits || parse_ipv4_number(last).has_value();
}

common::Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // A single trailing empty part is dropped, as in ends_in_a_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return common::err(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return common::err(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return common::err(std::string(kInvalidIpv4));
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return common::err(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// Assumes c is a hex digit; callers test is_ascii_hex first.
int hex_digit(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>((c | 0x20) - 'a' + 10);
}

common::Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  auto fail = [] { return common::err(std::string(kInvalidIpv6)); };
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  // A leading colon must be "::"; compress records the piece index where the zero run goes.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail();
    // A colon here is the second of a "::", since a piece's trailing colon is consumed below; a
    // second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits; a fifth is neither "." nor ":" and fails below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_digit(at(p));
      ++p, ++length;
    }
    // An embedded IPv4 address: the digits are read again as decimal and must fill pieces 6 and 7.
    if (at(p) == '.') {
      if (length == 0) return fail();
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail();
        }
        if (!is_ascii_digit(at(p))) return fail();
        while (is_ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          // A leading zero followed by another digit, as in "01", fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail();
          ++p;
        }
        // Two numbers make one piece: "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    // A single trailing colon, as in "1:", fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return fail();
    } else if (at(p) != kEof) {
      return fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces after the "::" are moved to the end. For "1::2", address is [1,2,0,…], piece is 2
  // and compress is 1; one swap gives [1,0,…,0,2].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    // The piece before the run has already written its ":", so only one more is added unless the
    // run starts at 0. [1,0,…,0] gives "1::".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    // Lower-case hex without leading zeros; a zero piece is written "0".
    for (unsigned v = address[i]; v || piece.empty(); v >>= 4) piece.insert(0, 1, kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// An opaque host may hold "%" and non-ASCII code points; it is only C0-control percent-encoded.
common::Result<std::string> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input)
    if (is_forbidden_host_code_point(c)) return common::err("invalid host character");
  return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

common::Result<std::string> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here; "[]" reaches parse_ipv6 with no pieces and fails there.
    if (input.back() != ']' || input.size() < 2) return common::err(std::string(kInvalidIpv6));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address.ok()) return common::err(address.error());
    return serialize_ipv6(address.value());
  }
  if (opaque) return parse_opaque_host(input);
  // Percent-decoded bytes are read back as UTF-8, ill-formed sequences replaced.
  auto domain = utf8_encode(utf8_decode(percent_decode(utf8_encode(input))));
  // Forbidden code points are looked for in what domain to ASCII gives, not in what it was given:
  // UTS #46 composes "<" and U+0338 into U+226E ("xn--gdh"). An ASCII domain is only lower-cased,
  // so its forbidden code points are those it was written with.
  auto ascii = domain_to_ascii(domain);
  if (!ascii.ok()) return ascii;
  for (unsigned char c : ascii.value())
    if (is_forbidden_domain_code_point(c)) return common::err("invalid domain character");
  // A domain ending in a number must be a valid IPv4 address, or the host fails.
  if (ends_in_a_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

}  // namespace url::detail
