// A TLS server of the test PKI whose answers a test writes byte for byte: interim answers, heads
// that are followed by nothing, framings that contradict each other, heads too large to read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer_support.hpp"

namespace updater::testing {

class ScriptedServer {
 public:
  struct Answer {
    std::string bytes;  // written as they are
    bool hold = false;  // then keep the connection open and silent until the server goes
  };

  ScriptedServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    // A client that gives up on a long answer closes its end while it is being written.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string pki = QIM_TEST_PKI_DIR;
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!ctx_ ||
        SSL_CTX_use_certificate_chain_file(ctx_.get(), (pki + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), (pki + "/server.key").c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~ScriptedServer() {
    gate_.open();
    ::shutdown(fd_, SHUT_RDWR);  // wakes the acceptor
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "https://updates.qim.test:" + std::to_string(port_) + path;
  }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };

  void accept_all() {
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      connections_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int fd) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, n);
      }
      // "GET /path HTTP/1.1"
      auto start = request.find(' ') + 1;
      auto it = answers_.find(request.substr(start, request.find(' ', start) - start));
      if (it != answers_.end()) {
        const Answer& a = it->second;
        SSL_write(ssl.get(), a.bytes.data(), static_cast<int>(a.bytes.size()));
        if (a.hold) gate_.wait(kBound);
      }
      SSL_shutdown(ssl.get());
    }
    ::close(fd);
  }

  const std::map<std::string, Answer> answers_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  Gate gate_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's alone until it has ended
};

}  // namespace updater::testing
