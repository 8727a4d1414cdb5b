// Reading JSON that comes from outside the program (a server's answer, a page's call).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// Arrays and objects nested deeper than this are refused: a value this deep is no one's data,
// and copying or writing one recurses once per level.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// The whole text as one JSON value. The error is the JSON reader's own text for text that is not
// JSON, or "JSON nested deeper than 128 levels" for a value nested beyond JSON_DEPTH_LIMIT.
Result<nlohmann::json> parse_json(std::string_view text);

std::string json_too_deep_text();

// The bytes `text` (valid UTF-8) takes as a JSON string written by the JSON writer, its quotes
// included: every byte as it is, but a quote or a backslash takes two and a control character two
// (\b \t \n \f \r) or six (\u0001). Lets a size be checked before the text is written.
std::size_t json_string_size(std::string_view text);

}  // namespace common
