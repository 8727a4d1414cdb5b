// libcurl transport of the updater.
#include "http.hpp"

#include <curl/curl.h>

#include <memory>

#include "updater/limits.hpp"
#include "updater/protocol.hpp"

namespace updater::detail {
namespace {

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const GetRequest* request;
  CURL* curl;
  ResponseHead head;
  std::string location;  // of the latest response
  bool head_reported = false;
  bool stopped = false;  // by a callback; not an error
};

bool report_head(Transfer& t) {
  if (t.head_reported) return !t.stopped;
  t.head_reported = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  if (t.request->on_head && !t.request->on_head(t.head)) t.stopped = true;
  return !t.stopped;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect)
    t.head = {};
    t.location.clear();
  }
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto name = line.substr(0, colon);
  auto value = line.substr(colon + 1);
  while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
  auto is = [name](std::string_view wanted) {
    return name.size() == wanted.size() && curl_strnequal(name.data(), wanted.data(), name.size());
  };
  if (is("Content-Length")) t.head.content_length = std::string(value);
  if (is("Location")) t.location = std::string(value);
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!report_head(t)) return 0;
  if (t.request->on_chunk && !t.request->on_chunk(std::string_view(data, size * n))) {
    t.stopped = true;
    return 0;
  }
  return size * n;
}

// An https request follows redirects to https only; an http one (allowed by a settings switch,
// or a package address) may move to https.
bool is_https(std::string_view url) {
  return url.size() >= 6 && curl_strnequal(url.data(), "https:", 6);
}

// The HTTP client's text, except for a redirect away from https, which it reports as a protocol
// it does not support.
std::string transfer_error(const Transfer& t, CURLcode rc, const char* error, bool https) {
  if (https && rc == CURLE_UNSUPPORTED_PROTOCOL && !t.location.empty()) {
    return "refused a redirect from https to `" + t.location + "`";
  }
  return error[0] ? std::string(error) : curl_easy_strerror(rc);
}

}  // namespace

common::Result<ResponseHead> http_get(const GetRequest& request) {
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return common::err("failed to start the HTTP client");
  char error[CURL_ERROR_SIZE] = {};
  std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, accept.c_str()));
  if (!headers) return common::err("failed to start the HTTP client");
  Transfer t{&request, curl.get(), {}, {}};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, UPDATER_USER_AGENT);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  const bool https = is_https(request.url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // No overall limit: a slow transfer that keeps moving may take as long as it takes.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(UPDATER_CONNECT_TIMEOUT).count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(UPDATER_STALL_TIMEOUT.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.client.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.client.accept_invalid_hostnames ? 0L : 2L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (t.stopped) return t.head;
  if (rc != CURLE_OK) return common::err(transfer_error(t, rc, error, https));
  report_head(t);
  return t.head;
}

}  // namespace updater::detail
