/*
 * Quotes outside text on one line: escape_controls walks it character by character with
 * next_code_point. excerpt first cuts long text with head_of, so the limit counts raw bytes, and
 * escapes afterwards.
 */
#include "common/text.hpp"

#include <cstdio>

#include "common/utf8.hpp"

namespace common {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// The first `limit` bytes or fewer, ending where a character (or an ill-formed part) ends.
std::string_view head_of(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    next_code_point(text, at);
    // Stops at the first character that would end past the limit: 118 ASCII bytes and then a
    // three-byte character, with limit 120, keep 118.
    if (at > limit) break;
    end = at;
  }
  return text.substr(0, end);
}

}  // namespace

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // Searching resumes after the inserted text, so replacing "X" with "XX" in "XX" ends as "XXXX"
  // rather than looping.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto cp = next_code_point(text, at);
    if (!cp) {
      // Each byte of an ill-formed part is escaped on its own, so a cut-off sequence shows all its
      // bytes.
      for (std::size_t i = start; i < at; ++i)
        append_escape(out, "\\x%02x", static_cast<unsigned char>(text[i]));
    } else if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (*cp < 0x20 || *cp == 0x7F) {
      append_escape(out, "\\x%02x", static_cast<unsigned>(*cp));
    } else if ((*cp >= 0x80 && *cp <= 0x9F) || *cp == 0x2028 || *cp == 0x2029) {
      append_escape(out, "\\u{%x}", static_cast<unsigned>(*cp));
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LIMIT) return escape_controls(text);
  return escape_controls(head_of(text, EXCERPT_LIMIT)) + "\u2026 (" + std::to_string(text.size()) +
         " bytes in all)";
}

}  // namespace common
