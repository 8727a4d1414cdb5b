// An in-process HTTPS server for the updater tests: routes answer from a table that each test
// fills, and every request is logged.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater::testing {

struct Logged {
  std::string path;  // as sent, percent-encoding kept
  std::string accept;
  std::string user_agent;
};

struct ServerOptions {
  size_t threads = 0;       // answers served at once; 0: the library's default
  int max_tls_version = 0;  // e.g. TLS1_1_VERSION; 0: the library's default
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Binds a free port on the loopback address and starts listening on its own thread, then spins
  // until the server reports it is running, so port() and requests work as soon as construction
  // returns.
  HttpsServer(const std::string& cert, const std::string& key, ServerOptions options = {})
      : server_(cert.c_str(), key.c_str()) {
    if (options.threads) {
      server_.new_task_queue = [n = options.threads] { return new httplib::ThreadPool(n); };
    }
    if (options.max_tls_version) {
      SSL_CTX_set_max_proto_version(server_.ssl_context(), options.max_tls_version);
    }
    // One catch-all GET handler logs every request, including those with no route, which get a
    // bare 404. It copies the matching handler out under the lock and runs it unlocked, so route()
    // and concurrent requests never wait on a slow handler.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mutex_);
        // The target is preferred when present because it keeps the query and the
        // percent-encoding, while routing matches only the decoded path.
        log_.push_back({req.target.empty() ? req.path : req.target, req.get_header_value("Accept"),
                        req.get_header_value("User-Agent")});
        if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
      }
      if (h) {
        h(req, res);
      } else {
        res.status = 404;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() must come before join(), because listen_after_bind() blocks the thread until the server
  // stops.
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  void route(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(h);
  }
  std::vector<Logged> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Drops routes and log together, so a test that reuses the server starts with every path
  // answering 404.
  void clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
    log_.clear();
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Logged> log_;
};

}  // namespace updater::testing
