#include "reply.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace shell {

namespace detail {

namespace {

static_assert(BRIDGE_MESSAGE_LIMIT == std::size_t{64} << 20, "the refusal texts name the limit");

constexpr std::string_view TOO_LARGE = "answer refused: it is larger than 64 MiB";

// Thrown to stop the JSON writer where its text would pass the limit.
struct PastLimit {};

// The JSON writer's output: a text that may not grow past `limit`.
class BoundedText final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  BoundedText(std::string& text, std::size_t limit) : text_(text), limit_(limit) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    if (length > limit_ - text_.size()) throw PastLimit{};
    text_.append(s, length);
  }

 private:
  std::string& text_;
  std::size_t limit_;
};

// Appends `head`, `value` as JSON and "}" to `text`.
template <class Json>
void write_answer(std::string& text, std::size_t limit, std::string_view head, const Json& value) {
  // A text, the usual large answer (a file's content), is judged before it is written (it is never
  // written shorter than it is: escapes and replaced bytes only add) and gets its room at once
  // instead of growing into up to twice its size.
  if (value.is_string()) {
    std::size_t least = head.size() + value.template get_ref<const std::string&>().size() + 3;
    if (least > limit) throw PastLimit{};
    text.reserve(least);
  }
  auto out = std::make_shared<BoundedText>(text, limit);
  out->write_characters(head.data(), head.size());
  nlohmann::detail::serializer<Json>(out, ' ', Json::error_handler_t::replace)
      .dump(value, false, false, 0);
  out->write_character('}');
}

}  // namespace

std::optional<std::string> answer_text(const InvokeResult& result, std::size_t limit) {
  std::string text;
  try {
    // Data, never code: the page parses this text with JSON.parse. Written in place rather than
    // put into an object first, which would copy the value.
    if (result.ok())
      write_answer(text, limit, R"({"ok":true,"value":)", result.value());
    else
      write_answer(text, limit, R"({"ok":false,"error":)", result.error().value);
  } catch (const PastLimit&) {
    return std::nullopt;
  }
  return text;
}

std::string answer_for(std::string_view command, const InvokeResult& result, std::size_t limit) {
  if (auto text = answer_text(result, limit)) return std::move(*text);
  std::string refusal = "Command " + std::string(command) + " " + std::string(TOO_LARGE);
  if (auto text = answer_text(common::Err{string_error_value(std::move(refusal))}, limit))
    return std::move(*text);
  return *answer_text(common::Err{string_error_value(std::string(TOO_LARGE))});
}

bool answer(ReplyState& reply, const InvokeResult& result) {
  std::function<void(std::string)> sink;
  {
    std::lock_guard lock(reply.mutex);
    if (reply.answered) return false;
    reply.answered = true;
    sink = std::move(reply.sink);
    reply.sink = nullptr;
  }
  if (sink) sink(answer_for(reply.command, result));
  return true;
}

Responder make_responder(std::string command, std::function<void(std::string)> sink) {
  auto state = std::make_shared<ReplyState>();
  state->command = std::move(command);
  state->sink = std::move(sink);
  return Responder{std::move(state)};
}

}  // namespace detail

ReplyState::~ReplyState() {
  // A call taken and then forgotten still gets an answer, so the page's promise never hangs.
  if (!answered && sink)
    sink(detail::answer_for(
        command, common::Err{string_error_value("Command " + command + " returned no answer")}));
}

void resolve_command(Responder responder, InvokeResult result) {
  if (responder.reply) detail::answer(*responder.reply, result);
}

void resolve_command(CommandRequest& req, InvokeResult result) {
  resolve_command(std::move(req.responder), std::move(result));
}

}  // namespace shell
