#include "common/json.hpp"

#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace common {
namespace {

// The reader's own tree builder, stopped at the first array or object below the limit. The
// parser itself keeps its state on the heap, so nothing recurses before the limit is met.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

 public:
  explicit BoundedBuilder(nlohmann::json& out) : Base(out, false) {}

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() { return leave(), Base::end_object(); }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() { return leave(), Base::end_array(); }
  // The reader's text quotes the token it stopped at, which may be most of the input: an
  // excerpt of it is quoted instead.
  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_token, const Exception& e) {
    error = replace_all(e.what(), "last read: '" + last_token + "'",
                        "last read: '" + excerpt(last_token) + "'");
    return false;
  }

  std::string error;
  bool too_deep = false;

 private:
  bool enter() {
    if (++depth_ <= JSON_DEPTH_LIMIT) return true;
    too_deep = true;
    return false;
  }
  void leave() { --depth_; }
  std::size_t depth_ = 0;
};

}  // namespace

std::string json_too_deep_text() {
  return "JSON nested deeper than " + std::to_string(JSON_DEPTH_LIMIT) + " levels";
}

Result<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json out;
  BoundedBuilder builder(out);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep) return err(json_too_deep_text());
  if (!ok) return err(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return out;
}

std::size_t json_string_size(std::string_view text) {
  auto extra = [](unsigned char c) -> std::size_t {
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      return 1;
    }
    return c < 0x20 ? 5 : 0;
  };
  // Words of eight bytes with none below 0x20, no quote and no backslash are taken whole (a
  // word the tests take for one that has is merely looked at byte by byte).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  auto plain = [&](std::uint64_t w) {
    return ((w - kOnes * 0x20) & ~w & kHighs) == 0 && !has_zero(w ^ (kOnes * '"')) &&
           !has_zero(w ^ (kOnes * '\\'));
  };
  std::size_t size = text.size() + 2, at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    if (plain(w)) continue;
    for (std::size_t k = at; k < at + 8; ++k) size += extra(static_cast<unsigned char>(text[k]));
  }
  for (; at < text.size(); ++at) size += extra(static_cast<unsigned char>(text[at]));
  return size;
}

}  // namespace common
