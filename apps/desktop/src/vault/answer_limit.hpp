// The bound on an answer, which the vault's answers keep before they are built: the answer's
// text (the value's JSON text inside the shell's frame) is no larger than a page call may be.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace vault {

inline constexpr std::size_t kAnswerLimit = shell::BRIDGE_MESSAGE_LIMIT;
// What the shell puts around a value: {"ok":true,"value":...}.
inline constexpr std::size_t kAnswerFrame = std::string_view(R"({"ok":true,"value":})").size();

// "the {what} would make an answer larger than 64 MiB"
inline std::string too_large_text(std::string_view what) {
  return "the " + std::string(what) + " would make an answer larger than " +
         std::to_string(kAnswerLimit >> 20) + " MiB";
}

}  // namespace vault
