#include "common/json.hpp"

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

}  // namespace common
