// Page calls: the request a handler receives, its answer channel, and the argument readers whose
// error texts pages rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "shell/app.hpp"

namespace shell {

struct ReplyState;

// What the page's promise is rejected with (as a rule a JSON string).
struct InvokeError {
  nlohmann::json value;
};
// Answers keep their members in the order the command wrote them.
using InvokeResult = common::Result<nlohmann::ordered_json, InvokeError>;

// Answers one page call, once, from any thread. Moving it hands the duty on. Dropped unanswered
// (the handler took the call and forgot it), the page's promise is rejected with
// "Command {} returned no answer", so no call is left pending except when the process ends.
struct Responder {
  std::shared_ptr<ReplyState> reply;
};

using RawBody = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBody>;

struct CommandRequest {
  std::string name;  // as sent; for a plugin's handler, the part after "|"
  Payload payload;   // JSON arguments (an object as a rule), or a raw byte body
  std::string webview_label;
  std::string window_label;
  std::string origin;  // the calling document's, as the engine reports it; "null" when opaque
  AppHandle app;
  Responder responder;
};

// The page side: the shell's script defines, in every main-frame document before any other script,
// the global `__qimShell` with `invoke(name, args)`: it returns a promise resolved with the JSON
// answer or rejected with the error value (a string as a rule). `args` defaults to {}; an
// ArrayBuffer or typed array is sent as a raw byte body. Page scripts and frames have no other way
// to the shell: the message handler is in a script world of the shell's own.
inline constexpr std::string_view BRIDGE_GLOBAL = "__qimShell";

// Larger call messages are refused before anything in them is read; a 50 MB vault write fits.
// Answers keep to the same bound.
inline constexpr std::size_t BRIDGE_MESSAGE_LIMIT = std::size_t{64} << 20;

// The shell's own channel-data fetch command, which passes the check unasked.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:channel|fetch_data_part";

InvokeError string_error_value(std::string text);

// "invalid args `{key}` for command `{command}`: {reason}", with the reasons "command {} missing
// required key {}", "command {} expected a value for key {} but the IPC call used a bytes payload"
// and "invalid type: {found}, expected a string".
common::Result<std::string, InvokeError> read_string_arg(const CommandRequest& req,
                                                         std::string_view command,
                                                         std::string_view key);
// Absent or null: nothing.
common::Result<std::optional<std::string>, InvokeError> read_optional_string_arg(
    const CommandRequest& req, std::string_view command, std::string_view key);
// The calling web view's application; never fails (a key "app" in the arguments is ignored).
AppHandle read_app_handle_arg(const CommandRequest& req);

// Answers the page: a value as JSON data, an error as its value. Later answers are dropped.
void resolve_command(Responder responder, InvokeResult result);
void resolve_command(CommandRequest& req, InvokeResult result);

}  // namespace shell
