// The parser's state and the states shared between its source files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"
#include "url/url.hpp"

namespace url::detail {

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment
};

struct Machine {
  std::u32string in;
  std::ptrdiff_t p = 0;
  const Url* base = nullptr;
  Url url;
  State state = State::scheme_start;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The code point k places after the current one, or EOF.
  char32_t next(std::ptrdiff_t k = 1) const {
    auto i = p + k;
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in.size()) ? in[i] : kEof;
  }
  // From the current code point to the end.
  std::u32string_view rest() const {
    return p < static_cast<std::ptrdiff_t>(in.size()) ? std::u32string_view(in).substr(p)
                                                      : std::u32string_view();
  }
};

using Error = std::optional<std::string>;

// The code points that end an authority, host or port.
inline bool ends_authority(const Url& url, char32_t c) {
  return c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\');
}

// "?" starts the query and "#" the fragment, both empty; true when `c` was one of them.
inline bool start_query_or_fragment(Machine& m, char32_t c) {
  if (c == '?') {
    m.url.query_ = "";
    m.state = State::query;
  } else if (c == '#') {
    m.url.fragment_ = "";
    m.state = State::fragment;
  } else {
    return false;
  }
  return true;
}

std::string ascii_text(std::u32string_view s);
// Drops the last path segment, but never a file URL's drive letter.
void shorten_path(Url& url);

// The file, file slash and file host states.
Error file_states(Machine& m, char32_t c);
// Path start, path, opaque path, query and fragment.
void path_states(Machine& m, char32_t c);

}  // namespace url::detail
