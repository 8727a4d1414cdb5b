// The URL parser's state machine. It runs over code points with one pointer, as the URL Standard's
// does; every state moves the pointer forward or hands over to a later state, so it ends.
#include "url/url.hpp"

#include "host.hpp"
#include "machine.hpp"

namespace url {

namespace {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::Error;
using detail::kEof;
using detail::Machine;
using detail::State;

void copy_authority(Url& url, const Url& base) {
  url.username_ = base.username_;
  url.password_ = base.password_;
  url.host_ = base.host_;
  url.port_ = base.port_;
}

Error scheme_states(Machine& m, char32_t c) {
  Url& url = m.url;
  if (m.state == State::scheme_start) {
    if (detail::is_ascii_alpha(c)) {
      m.buffer += ascii_lower(c);
      m.state = State::scheme;
    } else {
      m.state = State::no_scheme;
      --m.p;
    }
    return {};
  }
  if (detail::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
    m.buffer += ascii_lower(c);
  } else if (c == ':') {
    url.scheme_ = detail::ascii_text(m.buffer);
    m.buffer.clear();
    if (url.scheme_ == "file") {
      m.state = State::file;
    } else if (url.special() && m.base && m.base->scheme_ == url.scheme_) {
      m.state = State::special_relative_or_authority;
    } else if (url.special()) {
      m.state = State::special_authority_slashes;
    } else if (m.next() == '/') {
      m.state = State::path_or_authority;
      ++m.p;
    } else {
      url.opaque_path_ = true;
      url.path_ = {""};
      m.state = State::opaque_path;
    }
  } else {
    // Not a scheme after all: start over as a relative reference.
    m.buffer.clear();
    m.state = State::no_scheme;
    m.p = -1;
  }
  return {};
}

Error relative_states(Machine& m, char32_t c) {
  Url& url = m.url;
  const Url* base = m.base;
  switch (m.state) {
    case State::no_scheme:
      if (!base || (base->opaque_path_ && c != '#')) return "relative URL without a base";
      if (base->opaque_path_) {
        url.scheme_ = base->scheme_;
        url.opaque_path_ = true;
        url.path_ = base->path_;
        url.query_ = base->query_;
        url.fragment_ = "";
        m.state = State::fragment;
      } else {
        m.state = base->scheme_ == "file" ? State::file : State::relative;
        --m.p;
      }
      break;
    case State::special_relative_or_authority:
      if (c == '/' && m.next() == '/') {
        m.state = State::special_authority_ignore_slashes;
        ++m.p;
      } else {
        m.state = State::relative;
        --m.p;
      }
      break;
    case State::path_or_authority:
      if (c == '/') {
        m.state = State::authority;
      } else {
        m.state = State::path;
        --m.p;
      }
      break;
    case State::relative:
      url.scheme_ = base->scheme_;
      if (c == '/' || (url.special() && c == '\\')) {
        m.state = State::relative_slash;
        break;
      }
      copy_authority(url, *base);
      url.path_ = base->path_;
      url.query_ = base->query_;
      if (!detail::start_query_or_fragment(m, c) && c != kEof) {
        url.query_.reset();
        detail::shorten_path(url);
        m.state = State::path;
        --m.p;
      }
      break;
    case State::relative_slash:
      if (url.special() && (c == '/' || c == '\\')) {
        m.state = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        m.state = State::authority;
      } else {
        copy_authority(url, *base);
        m.state = State::path;
        --m.p;
      }
      break;
    case State::special_authority_slashes:
      m.state = State::special_authority_ignore_slashes;
      if (c == '/' && m.next() == '/')
        ++m.p;
      else
        --m.p;
      break;
    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        m.state = State::authority;
        --m.p;
      }
      break;
    default:
      break;
  }
  return {};
}

Error authority_states(Machine& m, char32_t c) {
  Url& url = m.url;
  switch (m.state) {
    case State::authority:
      if (c == '@') {
        if (m.at_sign_seen) m.buffer.insert(0, U"%40");
        m.at_sign_seen = true;
        for (char32_t cp : m.buffer) {
          if (cp == ':' && !m.password_token_seen) {
            m.password_token_seen = true;
            continue;
          }
          detail::percent_encode(m.password_token_seen ? url.password_ : url.username_, cp,
                                 EncodeSet::userinfo);
        }
        m.buffer.clear();
      } else if (detail::ends_authority(url, c)) {
        if (m.at_sign_seen && m.buffer.empty()) return "empty host";
        // Back to the authority's start: it is read again as the host.
        m.p -= static_cast<std::ptrdiff_t>(m.buffer.size()) + 1;
        m.buffer.clear();
        m.state = State::host;
      } else {
        m.buffer += c;
      }
      break;
    case State::host:
      if (c == ':' && !m.inside_brackets) {
        if (m.buffer.empty()) return "empty host";
        auto host = detail::parse_host(m.buffer, !url.special());
        if (!host.ok()) return host.error();
        url.host_ = std::move(host.value());
        m.buffer.clear();
        m.state = State::port;
      } else if (detail::ends_authority(url, c)) {
        --m.p;
        if (url.special() && m.buffer.empty()) return "empty host";
        auto host = detail::parse_host(m.buffer, !url.special());
        if (!host.ok()) return host.error();
        url.host_ = std::move(host.value());
        m.buffer.clear();
        m.state = State::path_start;
      } else {
        if (c == '[') m.inside_brackets = true;
        if (c == ']') m.inside_brackets = false;
        m.buffer += c;
      }
      break;
    case State::port:
      if (detail::is_ascii_digit(c)) {
        m.buffer += c;
      } else if (detail::ends_authority(url, c)) {
        if (!m.buffer.empty()) {
          std::uint32_t port = 0;
          for (char32_t d : m.buffer) {
            port = port * 10 + (d - '0');
            if (port > 65535) return "invalid port number";
          }
          if (default_port(url.scheme_) == port)
            url.port_.reset();
          else
            url.port_ = static_cast<std::uint16_t>(port);
          m.buffer.clear();
        }
        m.state = State::path_start;
        --m.p;
      } else {
        return "invalid port number";
      }
      break;
    default:
      break;
  }
  return {};
}

Error step(Machine& m, char32_t c) {
  switch (m.state) {
    case State::scheme_start:
    case State::scheme:
      return scheme_states(m, c);
    case State::no_scheme:
    case State::special_relative_or_authority:
    case State::path_or_authority:
    case State::relative:
    case State::relative_slash:
    case State::special_authority_slashes:
    case State::special_authority_ignore_slashes:
      return relative_states(m, c);
    case State::authority:
    case State::host:
    case State::port:
      return authority_states(m, c);
    case State::file:
    case State::file_slash:
    case State::file_host:
      return detail::file_states(m, c);
    default:
      detail::path_states(m, c);
      return {};
  }
}

common::Result<Url> run(std::string_view input, const Url* base) {
  Machine m;
  m.base = base;
  auto decoded = detail::utf8_decode(input);
  std::size_t first = 0, last = decoded.size();
  while (first < last && decoded[first] <= 0x20) ++first;
  while (last > first && decoded[last - 1] <= 0x20) --last;
  m.in.reserve(last - first);
  for (std::size_t i = first; i < last; ++i)
    if (decoded[i] != '\t' && decoded[i] != '\n' && decoded[i] != '\r') m.in += decoded[i];
  const auto end = static_cast<std::ptrdiff_t>(m.in.size());
  for (;; ++m.p) {
    const char32_t c = m.p < end ? m.in[m.p] : kEof;
    if (auto error = step(m, c)) return common::err(std::move(*error));
    if (m.p >= end) break;
  }
  return std::move(m.url);
}

}  // namespace

common::Result<Url> parse_url(std::string_view input) {
  return run(input, nullptr);
}

common::Result<Url> parse_url(std::string_view input, const Url& base) {
  return run(input, &base);
}

}  // namespace url
