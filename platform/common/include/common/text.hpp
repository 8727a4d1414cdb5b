// Plain text operations on byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Every `from` in `text` replaced by `to`, left to right; a replacement is not searched again. An
// empty `from` leaves the text as it is.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// How much of a text from outside (a server's, a page's) an error or a diagnostic line quotes.
inline constexpr std::size_t EXCERPT_LIMIT = 120;

// `text` as one line that sets nothing on a terminal: each control character (C0, DEL, C1), line
// or paragraph separator and byte that is not UTF-8 becomes a visible escape ("\n", "\r", "\t",
// "\x1b" for a byte below 0x80 or not UTF-8, "\u{9b}" for a code point); the rest stays.
std::string escape_controls(std::string_view text);

// What an error or a diagnostic line quotes of a text from outside: escaped as escape_controls
// does, and when longer than EXCERPT_LIMIT bytes cut at a character below it and marked
// "… (N bytes in all)".
std::string excerpt(std::string_view text);

}  // namespace common
