// The command argument readers over a payload built from the input: JSON text when it parses as
// the bridge reads arguments (bounded in depth), a raw byte body when it starts with "R", else an
// object whose "path" is the input's bytes (not necessarily UTF-8, as a page cannot send but a
// reader must not trust). For every key the answers must agree with the value's type, and an
// error must serialise for the page.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "shell/command.hpp"

namespace {
void check_error(const shell::InvokeError& e) {
  if (!e.value.is_string()) std::abort();
  (void)e.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void check_key(const shell::CommandRequest& req, std::string_view key) {
  auto s = shell::read_string_arg(req, "fuzz_command", key);
  auto o = shell::read_optional_string_arg(req, "fuzz_command", key);
  if (!s.ok()) check_error(s.error());
  if (!o.ok()) check_error(o.error());
  const auto* args = std::get_if<nlohmann::json>(&req.payload);
  const nlohmann::json* v = nullptr;
  if (args && args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) v = &*it;
  }
  if (v && v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    if (!s.ok() || s.value() != text || !o.ok() || !o.value() || *o.value() != text) std::abort();
  } else if (s.ok()) {
    std::abort();
  }
  if (o.ok() && o.value() && !(v && v->is_string())) std::abort();
  if (args && (!v || v->is_null()) && (!o.ok() || o.value())) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  shell::CommandRequest req;
  req.name = "fuzz_command";
  if (input.starts_with('R')) {
    req.payload = shell::RawBody(data + 1, data + size);
  } else if (auto parsed = common::parse_json(input); parsed.ok()) {
    req.payload = std::move(parsed).value();
  } else {
    req.payload =
        nlohmann::json{{"path", std::string(input)}, {"n", static_cast<double>(size) / 3}};
  }
  check_key(req, "path");
  check_key(req, "content");
  if (const auto* args = std::get_if<nlohmann::json>(&req.payload); args && args->is_object()) {
    int n = 0;
    for (const auto& item : args->items()) {
      if (++n > 8) break;
      check_key(req, item.key());
    }
  }
  return 0;
}
