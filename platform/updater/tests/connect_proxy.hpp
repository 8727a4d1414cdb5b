// An HTTP proxy on loopback that serves CONNECT alone: it answers the tunnel's head itself, then
// passes bytes both ways between the client and the port asked for on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace updater::testing {

// Each accepted connection gets its own thread; the destructor joins all of them.
class ConnectProxy {
 public:
  // Binds to loopback on a port the system chooses, with a listen backlog of 16, and aborts if any
  // step fails.
  ConnectProxy() {
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      // Ends once accept fails, which the shutdown in the destructor causes.
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;)
        tunnels_.emplace_back([this, c] { tunnel(c); });
    });
  }
  ~ConnectProxy() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the acceptor
    // Joining the acceptor first means tunnels_ stops growing before it is walked.
    acceptor_.join();
    // Each tunnel ends only once one side closes or a send falls short.
    for (auto& t : tunnels_) t.join();
    ::close(fd_);
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Counts tunnels whose connection to the target succeeded.
  int tunnels() const { return opened_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  void tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, n);
    }
    // "CONNECT host:port HTTP/1.1"
    const auto colon = head.find(':');
    // The port is read after the first colon: for "CONNECT updates.qim.test:8443 HTTP/1.1", atoi
    // stops at the blank and gives 8443. The host is ignored, and any other head gives 0.
    const int port = head.starts_with("CONNECT ") && colon != std::string::npos
                         ? std::atoi(head.c_str() + colon + 1)
                         : 0;
    sockaddr_in target = loopback(port);
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    // With port 0 no connection is attempted; both sockets are simply closed.
    if (port > 0 && ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      ++opened_;
      const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      for (bool open = true; open && ::poll(fds, 2, -1) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          if (!fds[i].revents) continue;
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          // Bytes read from side i go to side 1 - i; an end of stream, an error or a short send
          // ends the tunnel.
          open = n > 0 && ::send(fds[1 - i].fd, buf, n, MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because tunnel threads increment it while the test reads it.
  std::atomic<int> opened_{0};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // the acceptor's alone until it has ended
};

}  // namespace updater::testing
