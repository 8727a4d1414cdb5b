// What the program tells whoever started it: lines on standard error.
#pragma once

#include <string_view>

namespace desktop {

// One whole line on standard error, flushed at once; control characters in `text` are shown
// escaped (common::escape_controls), so it stays one line.
void write_stderr_line(std::string_view text);

}  // namespace desktop
