// The vault's text checks of file names and contents. The file-system steps are platform/os's
// (os/files.hpp).
#pragma once

#include <string>
#include <string_view>

namespace vault::fs {

// UTF-8 with every ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart).
std::string to_string_lossy(std::string_view bytes);
// The same for a string the caller gives up: valid UTF-8, the usual case, is kept without a copy.
std::string into_string_lossy(std::string bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace vault::fs
