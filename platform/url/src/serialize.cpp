// Serialisation of a URL record and its component getters.
#include <string>

#include "url/url.hpp"

namespace url {

namespace {

constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  for (auto s : kSpecial)
    if (s == scheme_) return true;
  return false;
}

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_.front();
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Keeps "web+demo:/.//p" from reading back as a URL with an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is http(s).
    auto inner = parse_url(pathname());
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https"))
      return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

std::string Url::protocol() const {
  return scheme_ + ":";
}

std::string Url::hostname() const {
  return host_.value_or("");
}

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

}  // namespace url
