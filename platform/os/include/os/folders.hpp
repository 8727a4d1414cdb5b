// The user's folders: from the environment, with the system's fallbacks.
#pragma once

#include <filesystem>
#include <optional>

namespace os {

// The user's profile folder: $HOME when set and not empty, else the account's home folder from the
// user database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The user's temporary folder: $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_dir();

}  // namespace os
