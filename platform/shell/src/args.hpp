// Texts of argument errors, as pages see them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell::detail {

// How the argument reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_value_text(const nlohmann::json& value);

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

}  // namespace shell::detail
