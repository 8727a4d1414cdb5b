// libcurl transport of the updater.
#include "http.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>

#include "common/guard.hpp"
#include "common/text.hpp"
#include "limits.hpp"
#include "os/errors.hpp"
#include "protocol.hpp"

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
  std::string location;         // of the latest response
  bool transfer_coded = false;  // the latest response has a Transfer-Encoding
  bool head_reported = false;
  bool stopped = false;          // by a callback; not an error
  std::exception_ptr failure{};  // what a callback threw; it ended the transfer
};

// Runs a callback of the transfer: what it throws ends the transfer (libcurl stops at the 0 it
// then returns) instead of unwinding through libcurl.
template <class Body>
auto guarded_callback(Transfer& t, Body&& body) {
  using R = std::invoke_result_t<Body&>;
  return common::guarded(body, [&t](const std::exception_ptr& e) noexcept {
    t.failure = e;
    return R{};
  });
}

// The error of a transfer that a callback's exception ended.
std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return os::os_error_text(ENOMEM);
  } catch (...) {
    return common::exception_what(e);
  }
}

bool report_head(Transfer& t) {
  if (t.head_reported) return !t.stopped;
  t.head_reported = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  // A transfer coding frames the body and overrides a Content-Length (HTTP/1.1), which then says
  // nothing about the body's length; libcurl reads it by the coding too.
  if (t.transfer_coded) t.head.content_length.reset();
  if (t.request->on_head && !t.request->on_head(t.head)) t.stopped = true;
  return !t.stopped;
}

// The blank line that ends a head. An interim answer (1xx) is followed by another head, and a
// redirect with a Location is followed by libcurl (or fails the transfer); any other head is the
// final answer's, judged now rather than at a body that may never come.
bool end_of_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return true;
  if (status >= 300 && status <= 399 && !t.location.empty()) return true;
  return report_head(t);
}

// False stops the transfer.
bool read_header(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {  // a new response (after an interim one or a redirect)
    t.head = {};
    t.location.clear();
    t.transfer_coded = false;
  }
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.empty()) return end_of_head(t);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  auto name = line.substr(0, colon);
  auto value = line.substr(colon + 1);
  while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
  auto is = [name](std::string_view wanted) {
    return name.size() == wanted.size() && curl_strnequal(name.data(), wanted.data(), name.size());
  };
  if (is("Content-Length")) t.head.content_length = std::string(value);
  if (is("Location")) t.location = std::string(value);
  if (is("Transfer-Encoding")) t.transfer_coded = true;
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  return guarded_callback(t, [&]() -> size_t { return read_header(t, line) ? line.size() : 0; });
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view chunk(data, size * n);
  return guarded_callback(t, [&]() -> size_t {
    if (!report_head(t)) return 0;
    if (t.request->on_chunk && !t.request->on_chunk(chunk)) {
      t.stopped = true;
      return 0;
    }
    return chunk.size();
  });
}

// An https request follows redirects to https only; an http one (allowed by a settings switch,
// or a package address) may move to https.
bool is_https(std::string_view url) {
  return url.size() >= 6 && curl_strnequal(url.data(), "https:", 6);
}

// A head line longer than libcurl reads: this libcurl gives no text for it, and a code that
// names memory running out.
bool header_line_too_long(const Transfer& t, CURLcode rc, const char* error) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE) return !t.head_reported;
#endif
  return rc == CURLE_OUT_OF_MEMORY && !error[0] && !t.head_reported;
}

// The HTTP client's text, except for a redirect away from https, which it reports as a protocol
// it does not support, and a head line too long to read.
std::string transfer_error(const Transfer& t, CURLcode rc, const char* error, bool https) {
  if (https && rc == CURLE_UNSUPPORTED_PROTOCOL && !t.location.empty()) {
    return "refused a redirect from https to `" + common::excerpt(t.location) + "`";
  }
  if (header_line_too_long(t, rc, error)) {
    return "a header line of the answer is longer than " + std::to_string(CURL_MAX_HTTP_HEADER) +
           " bytes";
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
  // A proxy's answer to CONNECT is not the server's: its head must not be judged as one.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // A head not judged when it ended (a redirect that libcurl did not follow) is judged at its
  // body, or here when it has none.
  if (rc == CURLE_OK) guarded_callback(t, [&] { return report_head(t); });
  if (t.failure) return common::err(failure_text(t.failure));
  if (t.stopped) return t.head;
  if (rc != CURLE_OK) return common::err(transfer_error(t, rc, error, https));
  return t.head;
}

}  // namespace updater::detail
