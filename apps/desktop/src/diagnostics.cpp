#include "diagnostics.hpp"

#include <cstdio>
#include <string>

#include "common/text.hpp"

namespace desktop {

void write_stderr_line(std::string_view text) {
  // Whatever outside text an error carries, it cannot end the line or drive the terminal.
  std::string line = common::escape_controls(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace desktop
