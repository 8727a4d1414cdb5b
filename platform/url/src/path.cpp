// The file and path states of the parser, and the dot-segment and drive-letter rules.
#include "host.hpp"
#include "machine.hpp"

namespace url::detail {

namespace {

// A letter followed by ":" or "|", as written in the input.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// On a stored segment, where "|" has already become ":".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// "C:x" does not count: the letter must be followed by the end, a slash, a backslash, "?" or "#".
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// `lower` must already be lower case; only `s` is folded.
bool equals_ignoring_case(std::u32string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

bool is_single_dot(std::u32string_view s) {
  return s == U"." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot(std::u32string_view s) {
  return s == U".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

}  // namespace

// A file URL's path that holds only a drive letter such as "C:" is left whole, so ".." cannot
// climb above the drive.
void shorten_path(Url& url) {
  if (url.scheme_ == "file" && url.path_.size() == 1 &&
      is_normalized_windows_drive_letter(url.path_[0]))
    return;
  if (!url.path_.empty()) url.path_.pop_back();
}

// Narrows each code point to one char; callers pass buffers already percent-encoded to ASCII.
std::string ascii_text(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += static_cast<char>(c);
  return out;
}

Error file_states(Machine& m, char32_t c) {
  Url& url = m.url;
  const Url* base = m.base;
  const bool file_base = base && base->scheme_ == "file";
  switch (m.state) {
    case State::file:
      url.scheme_ = "file";
      // A file URL always has a host, empty unless set later.
      url.host_ = "";
      if (c == '/' || c == '\\') {
        m.state = State::file_slash;
      } else if (file_base) {
        url.host_ = base->host_;
        url.path_ = base->path_;
        url.query_ = base->query_;
        if (!start_query_or_fragment(m, c) && c != kEof) {
          url.query_.reset();
          if (!starts_with_windows_drive_letter(m.rest()))
            shorten_path(url);
          else
            url.path_.clear();
          m.state = State::path;
          // Steps back so that c is read again in the path state.
          --m.p;
        }
      } else {
        m.state = State::path;
        --m.p;
      }
      break;
    case State::file_slash:
      if (c == '/' || c == '\\') {
        m.state = State::file_host;
        break;
      }
      if (file_base) {
        url.host_ = base->host_;
        if (!starts_with_windows_drive_letter(m.rest()) && !base->path_.empty() &&
            is_normalized_windows_drive_letter(base->path_[0]))
          url.path_.push_back(base->path_[0]);
      }
      m.state = State::path;
      --m.p;
      break;
    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --m.p;
        // The buffer is not cleared, so the drive letter becomes the first path segment.
        if (is_windows_drive_letter(m.buffer)) {
          // "file://C:/" is a path: the buffer becomes its first segment.
          m.state = State::path;
        } else if (m.buffer.empty()) {
          url.host_ = "";
          m.state = State::path_start;
        } else {
          auto host = parse_host(m.buffer, false);
          if (!host.ok()) return host.error();
          // "localhost" is stored as an empty host.
          url.host_ = host.value() == "localhost" ? "" : std::move(host.value());
          m.buffer.clear();
          m.state = State::path_start;
        }
      } else {
        m.buffer += c;
      }
      break;
    default:
      break;
  }
  return {};
}

void path_states(Machine& m, char32_t c) {
  Url& url = m.url;
  const bool special = url.special();
  switch (m.state) {
    case State::path_start:
      if (special) {
        m.state = State::path;
        // In a special URL one leading slash or backslash is consumed; any other code point is
        // read again as the start of the path.
        if (c != '/' && c != '\\') --m.p;
      } else if (!start_query_or_fragment(m, c) && c != kEof) {
        m.state = State::path;
        if (c != '/') --m.p;
      }
      break;
    case State::path: {
      // A backslash separates segments only in special URLs.
      const bool slash = c == '/' || (special && c == '\\');
      if (!(slash || c == kEof || c == '?' || c == '#')) {
        std::string encoded;
        percent_encode(encoded, c, EncodeSet::path);
        for (char b : encoded) m.buffer += static_cast<unsigned char>(b);
        break;
      }
      // When ".." is not followed by a slash, an empty segment keeps a trailing "/": "/a/b/.."
      // gives "a", "", serialised "/a/".
      if (is_double_dot(m.buffer)) {
        shorten_path(url);
        if (!slash) url.path_.push_back("");
      } else if (is_single_dot(m.buffer)) {
        if (!slash) url.path_.push_back("");
      } else {
        // "C|" as a file URL's first segment is stored as "C:".
        if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(m.buffer))
          m.buffer[1] = ':';
        url.path_.push_back(ascii_text(m.buffer));
      }
      m.buffer.clear();
      start_query_or_fragment(m, c);
      break;
    }
    case State::opaque_path:
      if (start_query_or_fragment(m, c)) break;
      if (c == ' ') {
        // A space before "?" or "#" is encoded so that it survives a round trip.
        url.path_[0] += m.next() == '?' || m.next() == '#' ? "%20" : " ";
      } else if (c != kEof) {
        // Other code points are percent-encoded with the C0 control set, straight into the single
        // opaque segment.
        percent_encode(url.path_[0], c, EncodeSet::c0_control);
      }
      break;
    case State::query:
      // The query is collected raw and encoded whole at "#" or at the end, with the special query
      // set for special schemes.
      if (c == '#' || c == kEof) {
        *url.query_ +=
            percent_encode(m.buffer, special ? EncodeSet::special_query : EncodeSet::query);
        m.buffer.clear();
        if (c == '#') {
          url.fragment_ = "";
          m.state = State::fragment;
        }
      } else {
        m.buffer += c;
      }
      break;
    case State::fragment:
      if (c != kEof) percent_encode(*url.fragment_, c, EncodeSet::fragment);
      break;
    default:
      break;
  }
}

}  // namespace url::detail
