/*
 * Parses semantic version text with one Cursor that moves left to right: parse_version reads the
 * three numbers through parse_number, then the optional pre-release and build lists through
 * parse_identifiers, and rejects anything left over. Every error text is built here, and
 * describe_char names the offending byte and its offset. to_string writes the parts back with '.',
 * '-' and '+' as separators. The ordering compares the numbers, then the pre-release lists, then
 * the build lists through compare_lists, compare_identifier and compare_numeric, so numeric
 * identifiers of any length compare by value without conversion.
 */
#include "semver/semver.hpp"

#include <cstdio>
#include <limits>

namespace semver {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  // Only ASCII letters, digits and hyphen count, so any other byte ends an identifier and the
  // caller reports that byte.
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool is_numeric(std::string_view id) {
  for (char c : id) {
    if (!is_digit(c)) return false;
  }
  // Empty text is not numeric, although the loop alone would accept it.
  return !id.empty();
}

// "'x' at offset 3", with bytes that would not print shown by value.
std::string describe_char(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  std::string shown;
  // Only graphic ASCII is quoted. Space, control bytes, DEL and bytes from 0x80 up are shown in
  // hex, so a leading blank reads "byte 0x20 at offset 0".
  if (byte > 0x20 && byte < 0x7f) {
    shown = std::string("'") + static_cast<char>(byte) + "'";
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", byte);
    shown = buf;
  }
  return shown + " at offset " + std::to_string(pos);
}

// The shared read position. Each parse step moves pos past what it consumed, so the next step
// starts where the last one stopped, and peek may only be called while at_end is false.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;
  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

common::Result<std::uint64_t> parse_number(Cursor& cur, const char* name) {
  if (cur.at_end()) return common::err(std::string("unexpected end of input in ") + name);
  if (!is_digit(cur.peek())) {
    return common::err("unexpected character " + describe_char(cur.text, cur.pos) + " in " + name);
  }
  const std::size_t start = cur.pos;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; !cur.at_end() && is_digit(cur.peek()); ++cur.pos) {
    const auto digit = static_cast<std::uint64_t>(cur.peek() - '0');
    // value*10+digit fits exactly when value <= (max-digit)/10. For "18446744073709551616" the
    // last digit 6 gives the bound 1844674407370955160, and the value 1844674407370955161 exceeds
    // it. The loop still consumes the rest of the run.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // Checked after the whole run and before overflow, so "00" and a long zero-led number both
  // report a leading zero, while a lone "0" passes.
  if (cur.pos - start > 1 && cur.text[start] == '0') {
    return common::err(std::string("invalid leading zero in ") + name);
  }
  if (overflow) return common::err(std::string(name) + " is too large");
  return value;
}

// Dot-separated identifiers up to the end or, for pre-release, up to "+".
common::Result<std::vector<std::string>> parse_identifiers(Cursor& cur, bool pre_release) {
  // Each pass takes a maximal run of identifier bytes and then needs a dot, a stop, or an error.
  const char* what = pre_release ? "pre-release identifier" : "build metadata";
  std::vector<std::string> ids;
  while (true) {
    const std::size_t start = cur.pos;
    while (!cur.at_end() && is_ident_char(cur.peek())) ++cur.pos;
    const std::string_view id = cur.text.substr(start, cur.pos - start);
    // For pre-release, '+' ends the list and the caller then reads build metadata. Inside build
    // metadata a '+' is an unexpected character.
    const bool stop = cur.at_end() || (pre_release && cur.peek() == '+');
    // A stray byte is reported before the empty check, so "a_b" names '_' at its own offset.
    if (!stop && cur.peek() != '.') {
      return common::err("unexpected character " + describe_char(cur.text, cur.pos) + " in " +
                         what);
    }
    // Empty segments come from doubled or trailing dots, or from nothing after '-' or '+'. For
    // example, "1.2.3-a." ends right after the dot with an empty id.
    if (id.empty()) return common::err(std::string("empty identifier segment in ") + what);
    // Only numeric pre-release identifiers are held to this. Build metadata keeps "007" as
    // written, and "0a" is alphanumeric.
    if (pre_release && id.size() > 1 && id[0] == '0' && is_numeric(id)) {
      return common::err("invalid leading zero in pre-release identifier");
    }
    ids.emplace_back(id);
    if (stop) return ids;
    // Another identifier must follow the dot, so a trailing dot fails on the next pass as empty.
    ++cur.pos;  // the dot
  }
}

// Compares numeric identifiers of any length by value, without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Keeps at least one digit, so "000" becomes "0".
  const auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  const std::string_view va = strip(a), vb = strip(b);
  // Without leading zeros, more digits means a larger value, so the 20-digit
  // "99999999999999999999" ranks above "10" by length alone. At equal length, byte order of the
  // digits matches numeric order.
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  if (const auto c = va.compare(vb); c != 0) return c <=> 0;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b, bool build) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    if (const auto c = compare_numeric(a, b); c != 0) return c;
    // Equal value: in build metadata the one with more leading zeros (the longer text) ranks above.
    return build ? a.size() <=> b.size() : std::strong_ordering::equal;
  }
  // A numeric identifier ranks below any alphanumeric one, so "100000000000000000000" < "-".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  // Plain byte order, so '-' and uppercase letters come before lowercase: "A" < "a".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, bool build) {
  // Compares item by item up to the shorter length. When all of those match, the longer list ranks
  // above, so an empty list ranks below any other and ["a"] < ["a","0"].
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const auto c = compare_identifier(a[i], b[i], build); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

common::Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return common::err("empty string, expected a semantic version");
  Cursor cur{text};
  Version v;
  // Parallel arrays let one loop read all three numbers and put the right name in each error.
  const char* names[] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(cur, names[i]);
    if (!n.ok()) return common::err(n.error());
    *fields[i] = n.value();
    // No dot follows the patch number; whatever comes after is handled below.
    if (i == 2) break;
    if (cur.at_end()) {
      return common::err(std::string("unexpected end of input after ") + names[i] +
                         ", expected a dot");
    }
    if (cur.peek() != '.') {
      return common::err("unexpected character " + describe_char(text, cur.pos) + " after " +
                         names[i] + ", expected a dot");
    }
    ++cur.pos;
  }
  // parse_identifiers stops at '+', so after a pre-release list the build check below still sees
  // it.
  if (!cur.at_end() && cur.peek() == '-') {
    ++cur.pos;
    auto pre = parse_identifiers(cur, true);
    if (!pre.ok()) return common::err(pre.error());
    v.pre = std::move(pre.value());
  }
  if (!cur.at_end() && cur.peek() == '+') {
    ++cur.pos;
    auto build = parse_identifiers(cur, false);
    if (!build.ok()) return common::err(build.error());
    v.build = std::move(build.value());
  }
  if (!cur.at_end()) {
    return common::err("unexpected character " + describe_char(text, cur.pos) +
                       " after patch version number");
  }
  return v;
}

// Numbers are written in plain decimal. An empty list writes nothing, and a non-empty one writes
// its separator and then its identifiers joined by dots.
std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  const auto append = [&out](char sep, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? sep : '.';
      out += ids[i];
    }
  };
  append('-', version.pre);
  append('+', version.build);
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // No pre-release ranks above any pre-release.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When both lists are empty this gives equal and the build lists decide.
  if (const auto c = compare_lists(a.pre, b.pre, false); c != 0) return c;
  // No build metadata ranks lowest, which compare_lists gives as the empty prefix of any list.
  return compare_lists(a.build, b.build, true);
}

}  // namespace semver
