// Makes a dispatcher row's synchronous body from a plain function, so that a command is one row:
//   CommandRow{"write_vault_file", sync_body<Texts<"path", "content">, vault::write_vault_file>}
// reads the text arguments under the keys in order with the shell's reader (the first that cannot
// be read is answered with the shell's argument error and the function does not run), calls the
// function with them and answers its value, or its error text as a JSON string. With
// HandleAndTexts the function takes the calling web view's application handle before the texts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

namespace desktop {

// What a synchronous command's function answers: a JSON value or an error text.
using Answer = common::Result<nlohmann::ordered_json>;

// A string literal usable as a template argument.
template <std::size_t N>
struct Literal {
  char text[N];
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One text argument, as the function takes it.
template <Literal Key>
using Text = std::string_view;

// The function takes the texts under Keys.
template <Literal... Keys>
struct Texts {
  using Function = Answer (*)(Text<Keys>...);
  static constexpr std::array<std::string_view, sizeof...(Keys)> keys{Keys.view()...};
  static Answer call(Function f, const shell::CommandRequest&, const auto&... texts) {
    return f(texts...);
  }
};

// The function takes the application handle, then the texts under Keys.
template <Literal... Keys>
struct HandleAndTexts {
  using Function = Answer (*)(const shell::AppHandle&, Text<Keys>...);
  static constexpr std::array<std::string_view, sizeof...(Keys)> keys{Keys.view()...};
  static Answer call(Function f, const shell::CommandRequest& req, const auto&... texts) {
    return f(shell::read_app_handle_arg(req), texts...);
  }
};

// The request's name, which the dispatcher matched to the row, names the command in argument
// errors.
template <class Args, typename Args::Function F>
shell::InvokeResult sync_body(shell::CommandRequest& req) {
  std::array<std::string, Args::keys.size()> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = shell::read_string_arg(req, req.name, Args::keys[i]);
    if (!text.ok()) return common::Err{std::move(text).error()};
    texts[i] = std::move(text).value();
  }
  Answer answer = std::apply(
      [&](const auto&... t) { return Args::call(F, req, std::string_view(t)...); }, texts);
  if (!answer.ok()) return common::Err{shell::string_error_value(std::move(answer).error())};
  return std::move(answer).value();
}

}  // namespace desktop
