// Makes a dispatcher row's body from a plain command body that takes text arguments:
//   CommandRow{"read_vault_file", text_args_command<"read_vault_file", read_body, "path">}
// reads "path" with the shell's reader (its error texts), calls read_body(path) and answers its
// value, or its error text as a JSON string.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "shell/command.hpp"

namespace desktop {

// A string literal usable as a template argument.
template <std::size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Body: common::Result<T>(const std::string&...) with T convertible to nlohmann::json.
template <Literal Command, auto Body, Literal... Keys>
shell::InvokeResult text_args_command(shell::CommandRequest& req) {
  std::array<std::string, sizeof...(Keys)> values;
  std::optional<shell::InvokeError> bad;
  std::size_t i = 0;
  auto read = [&](std::string_view key) {
    if (bad) return;  // only the first bad argument is reported
    auto r = shell::read_string_arg(req, Command.view(), key);
    if (r.ok())
      values[i++] = std::move(r).value();
    else
      bad = r.error();
  };
  (read(Keys.view()), ...);
  if (bad) return common::Err{*bad};
  auto result = std::apply(Body, values);
  if (!result.ok()) return common::Err{shell::string_error_value(result.error())};
  return nlohmann::json(std::move(result).value());
}

}  // namespace desktop
