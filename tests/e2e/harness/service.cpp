// The loopback HTTPS test service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <mutex>
#include <thread>

#include "e2e.hpp"

namespace e2e {

// Shared state between the server's worker threads, which run serve, and the test thread, which
// calls route, wait_report and requests; the lock guards routes, reports and log. The destructor
// stops the server before joining, because listen_after_bind blocks the thread until stop is
// called, so the join would otherwise never return.
struct ServiceImpl {
  std::unique_ptr<httplib::Server> server;  // an SSLServer but for plain services
  std::thread thread;
  std::mutex lock;
  std::map<std::string, Handler> routes;
  std::map<std::string, nlohmann::json> reports;
  std::vector<Request> log;
  ~ServiceImpl() {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
};

namespace {

// Copies the request into the harness's Request and lower-cases header names, so "Content-Type" is
// stored as "content-type". Every request is logged, including reports and paths with no route. A
// POST to /report/splash with body {"a":1} stores that JSON under "splash". A body that does not
// parse is stored as a JSON string. A repeated key overwrites the earlier value.
void serve(ServiceImpl& s, const httplib::Request& in, httplib::Response& out) {
  Request r{in.method, in.path, in.body, {}, in.get_header_value("Host"), in.target};
  for (const auto& [k, v] : in.params) r.query[k] = v;
  for (const auto& [k, v] : in.headers) {
    std::string name = k;
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[name] = v;
  }
  // The handler is copied while the lock is held and called after it is released. A slow handler,
  // such as one waiting on a gate, then blocks neither other requests nor the test's reads.
  Handler handler;
  {
    std::lock_guard hold(s.lock);
    s.log.push_back(r);
    const std::string prefix = "/report/";
    if (in.method == "POST" && r.path.rfind(prefix, 0) == 0) {
      auto parsed = nlohmann::json::parse(r.body, nullptr, false);
      s.reports[r.path.substr(prefix.size())] =
          parsed.is_discarded() ? nlohmann::json(r.body) : parsed;
      out.status = 204;
      return;
    }
    if (auto it = s.routes.find(r.path); it != s.routes.end()) handler = it->second;
  }
  if (!handler) {
    out.status = 404;
    out.set_content("not found", "text/plain");
    return;
  }
  Response res = handler(r);
  out.status = res.status;
  // Every routed answer gets no-store; the handler's own headers are set after it.
  out.set_header("Cache-Control", "no-store");
  for (const auto& [name, value] : res.headers) out.set_header(name, value);
  // Chunks go out as the stream produces them. done is sent only when the stream reports that it
  // wrote everything, and its result is handed back to the server either way.
  if (res.stream) {
    out.set_chunked_content_provider(res.content_type, [stream = res.stream](
                                                           size_t, httplib::DataSink& sink) {
      bool whole =
          stream([&](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
      if (whole) sink.done();
      return whole;
    });
    return;
  }
  // An empty body has no last byte to hold back, and size - 1 would wrap around below.
  if (!res.before_last_byte || res.body.empty()) {
    out.set_content(res.body, res.content_type.c_str());
    return;
  }
  // The server calls the provider again with the offset advanced by what was written. For a
  // 10-byte body, offset 0 writes bytes 0 to 8; the call at offset 9 runs hold() and then sends
  // the final byte. The peer has therefore received all but one byte while hold runs.
  auto body = std::make_shared<const std::string>(std::move(res.body));
  out.set_content_provider(body->size(), res.content_type.c_str(),
                           [body, hold = std::move(res.before_last_byte)](size_t offset, size_t,
                                                                          httplib::DataSink& sink) {
                             const size_t last = body->size() - 1;
                             if (offset < last)
                               return sink.write(body->data() + offset, last - offset);
                             hold();
                             return sink.write(body->data() + last, 1);
                           });
}

}  // namespace

namespace {
// Registers one catch-all handler for GET and POST. It captures a raw pointer: a shared_ptr would
// make the server keep its own owner alive. The raw pointer stays valid because the destructor
// stops and joins before the members go. Binding on the calling thread means the port is open
// before this returns. On failure the Service is still returned, after a non-fatal test failure.
Service listen_on(std::shared_ptr<ServiceImpl> impl, const std::string& address, int port) {
  ServiceImpl* raw = impl.get();
  auto h = [raw](const httplib::Request& in, httplib::Response& out) { serve(*raw, in, out); };
  impl->server->Get(".*", h);
  impl->server->Post(".*", h);
  if (!impl->server->bind_to_port(address.c_str(), port)) {
    ADD_FAILURE() << "test service: cannot listen on " << address << ":" << port;
    return {impl};
  }
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  return {impl};
}
}  // namespace

// Serves TLS on port 443 with the certificate and key from pki_dir. If they fail to load, the test
// fails and no thread is started.
Service start_service(const std::string& address) {
  auto impl = std::make_shared<ServiceImpl>();
  auto cert = (pki_dir() / "server.pem").string(), key = (pki_dir() / "server.key").string();
  impl->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!impl->server->is_valid()) {
    ADD_FAILURE() << "test service: cannot load " << cert;
    return {impl};
  }
  return listen_on(std::move(impl), address, 443);
}

Service start_plain_service(const std::string& address, int port) {
  auto impl = std::make_shared<ServiceImpl>();
  impl->server = std::make_unique<httplib::Server>();
  return listen_on(std::move(impl), address, port);
}

// The server stops and its thread is joined only once no other Service shares this impl.
void stop_service(Service& s) {
  s.impl.reset();
}

// Replaces any earlier handler for the same path. Matching is exact on the path, without the query
// string, and takes effect for later requests.
void route(Service& s, const std::string& path, Handler handler) {
  std::lock_guard hold(s.impl->lock);
  s.impl->routes[path] = std::move(handler);
}

void page(Service& s, const std::string& path, std::string html) {
  route(s, path, [html = std::move(html)](const Request&) { return Response{200, html}; });
}

// Polls through wait_until, copying the report under the lock. On timeout it records a non-fatal
// failure and returns nullopt, so callers can use value_or(nullptr).
std::optional<nlohmann::json> wait_report(Service& s, const std::string& key, Millis timeout) {
  std::optional<nlohmann::json> found;
  wait_until(
      [&] {
        std::lock_guard hold(s.impl->lock);
        if (auto it = s.impl->reports.find(key); it != s.impl->reports.end()) found = it->second;
        return found.has_value();
      },
      timeout);
  if (!found) ADD_FAILURE() << "no report \"" << key << "\" within " << timeout.count() << " ms";
  return found;
}

// Looks once and never waits; a missing report is not a failure.
std::optional<nlohmann::json> stored_report(Service& s, const std::string& key) {
  std::lock_guard hold(s.impl->lock);
  auto it = s.impl->reports.find(key);
  if (it == s.impl->reports.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so callers iterate without holding the lock.
std::vector<Request> requests(Service& s) {
  std::lock_guard hold(s.impl->lock);
  return s.impl->log;
}

// Counts exact path matches; query strings are not part of path.
size_t count_requests(Service& s, const std::string& path) {
  size_t n = 0;
  for (const auto& r : requests(s)) n += r.path == path;
  return n;
}

// Same shape as the page's call() result {ok: true, value}, so expected and reported answers
// compare equal.
nlohmann::json answer_value(nlohmann::json value) {
  return {{"ok", true}, {"value", std::move(value)}};
}

nlohmann::json answer_error(std::string error) {
  return {{"ok", false}, {"error", std::move(error)}};
}

// call wraps each invoke outcome as {ok, value} or {ok, error}, with undefined turned into null,
// and turns a synchronous throw into {ok: false, thrown}. report posts to /report/key, which serve
// stores; keepalive lets the post finish if the page navigates away.
std::string page_prelude() {
  return R"JS(
function bridge() { return window.__qimShell; }
function call(name, args) {
  try {
    var p = args === undefined ? bridge().invoke(name) : bridge().invoke(name, args);
    return Promise.resolve(p).then(function(v) { return {ok: true, value: v === undefined ? null : v}; },
                                   function(e) { return {ok: false, error: e}; });
  } catch (e) {
    return Promise.resolve({ok: false, thrown: String(e)});
  }
}
function sleep(ms) { return new Promise(function(r) { setTimeout(r, ms); }); }
function report(key, value) {
  return fetch('/report/' + key, {method: 'POST', keepalive: true, body: JSON.stringify(value)});
}
)JS";
}

Client start_client_on_main_page(Service& svc, const std::string& script) {
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(script));
  return start_client({.working_dir = fresh_dir("client")});
}

// The body runs inside an async function, so test scripts may await at their top level.
std::string test_page(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>test</title></head><body>"
         "<p>test page</p><script>" +
         page_prelude() + "\n(async function() {\n" + body + "\n})();\n</script></body></html>";
}

}  // namespace e2e
