/*
 * Builds the error texts that pages see for bad command arguments and reads string arguments out
 * of a page call's JSON payload. find_arg is the shared lookup: a bytes payload is an error, while
 * non-object arguments or an absent key give a null pointer. read_string_arg turns that null into
 * a missing-key error, and read_optional_string_arg turns it into an empty optional. Every error
 * text is wrapped by invalid_args_text and then sent as a JSON string value.
 */
#include "args.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "reply.hpp"
#include "shell/command.hpp"

namespace shell {
namespace detail {

namespace {
// A float the way the reader prints one: shortest round-trip digits, never an exponent, and always
// a decimal point ("1.0", "0.0000001", "100000000000000000000.0").
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  // With no precision, fixed to_chars gives the shortest round-trip digits, so 1e20 becomes
  // "100000000000000000000" and then gains ".0". Any finite double fits the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string unexpected_value_text(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Unsigned values are kept apart so that those above the int64 range print whole, such as
    // 18446744073709551615.
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string:
      // Prints quoted and escaped JSON. Invalid UTF-8 becomes U+FFFD instead of throwing.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    // Binary and any other remaining type are named "bytes".
    default:
      return "bytes";
  }
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string s = "invalid args `";
  // Key "path", command "open" and reason R give "invalid args `path` for command `open`: R".
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return s;
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  std::string s = "invalid type: " + unexpected_value_text(value) + ", expected ";
  s.append(expected);
  return s;
}

}  // namespace detail

InvokeError string_error_value(std::string text) {
  return {nlohmann::json(std::move(text))};
}

namespace {
// The value under `key`: nothing when absent (or the arguments are no object), or the error.
common::Result<const nlohmann::json*, InvokeError> find_arg(const CommandRequest& req,
                                                            std::string_view command,
                                                            std::string_view key) {
  auto fail = [&](std::string reason) {
    // Wraps the reason the same way the public readers do.
    return common::Err{string_error_value(detail::invalid_args_text(key, command, reason))};
  };
  if (std::holds_alternative<RawBody>(req.payload))
    return fail(detail::bytes_payload_text(command, key));
  const auto& args = std::get<nlohmann::json>(req.payload);
  // Non-object arguments count as an absent key.
  if (!args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const nlohmann::json*>(nullptr);
  // Points into req.payload, so it is valid only while req lives.
  return &*it;
}
}  // namespace

common::Result<std::string, InvokeError> read_string_arg(const CommandRequest& req,
                                                         std::string_view command,
                                                         std::string_view key) {
  auto found = find_arg(req, command, key);
  if (!found.ok()) return common::Err{std::move(found).error()};
  const nlohmann::json* v = found.value();
  // A missing key reads "invalid args `path` for command `open`: command open missing required key
  // path".
  if (!v)
    return common::Err{string_error_value(
        detail::invalid_args_text(key, command, detail::missing_key_text(command, key)))};
  // The number 5 gives the reason "invalid type: integer `5`, expected a string".
  if (!v->is_string())
    return common::Err{string_error_value(
        detail::invalid_args_text(key, command, detail::invalid_type_text(*v, "a string")))};
  return v->get<std::string>();
}

common::Result<std::optional<std::string>, InvokeError> read_optional_string_arg(
    const CommandRequest& req, std::string_view command, std::string_view key) {
  auto found = find_arg(req, command, key);
  if (!found.ok()) return common::Err{std::move(found).error()};
  const nlohmann::json* v = found.value();
  // JSON null counts the same as an absent key.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return common::Err{string_error_value(
        detail::invalid_args_text(key, command, detail::invalid_type_text(*v, "a string")))};
  return std::optional<std::string>(v->get<std::string>());
}

AppHandle read_app_handle_arg(const CommandRequest& req) {
  return req.app;
}

}  // namespace shell
