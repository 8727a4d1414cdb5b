// UTF-8 as the web reads it: a well-formed sequence is one code point (no overlong forms, no
// surrogates, nothing above U+10FFFF); each ill-formed part, the longest start of a sequence that
// could still have become well-formed (at least one byte), stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The code point of the sequence at `at` (below the size), with `at` moved past it; nothing for an
// ill-formed part, with `at` moved past that part.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& at);

bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every ill-formed part replaced by U+FFFD.
std::string to_string_lossy(std::string_view bytes);
// The same for a string the caller gives up: valid UTF-8, the usual case, is kept without a copy.
std::string into_string_lossy(std::string bytes);

}  // namespace common
