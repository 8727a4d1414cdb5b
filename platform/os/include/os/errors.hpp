// System error numbers as text.
#pragma once

#include <string>

namespace os {

// "{message} (os error {code})", the system's message for an errno value without trailing blanks.
std::string os_error_text(int err);

}  // namespace os
