// Plain text operations on byte strings.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Every `from` in `text` replaced by `to`, left to right; a replacement is not searched again. An
// empty `from` leaves the text as it is.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace common
