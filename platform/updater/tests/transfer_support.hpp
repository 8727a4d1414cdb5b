// What the transfer tests share: a server whose answers hang until a gate opens or are generated
// to any length, and the download of a package with its chunks counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "https_server.hpp"
#include "limits.hpp"
#include "updater/updater.hpp"

namespace updater::testing {

using namespace std::chrono_literals;
using Handler = HttpsServer::Handler;

// Longest a test waits for a request that should end by itself.
inline constexpr auto kBound = UPDATER_STALL_TIMEOUT + 15s;

// Holds stalled answers until it opens, so that no server thread outlives its test.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True once open; otherwise waits up to `d`.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// How a hanging answer goes: the head, `prefix` at once, then nothing (or, with `trickle`, one
// byte every 250 ms) until the gate opens; then the connection drops.
struct Hang {
  std::string prefix{};
  bool trickle = false;
  size_t length = 1000;  // the Content-Length
};

inline Handler hang(Gate& gate, Hang how) {
  return [&gate, how](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(how.length, "application/octet-stream",
                             [&gate, how](size_t offset, size_t, httplib::DataSink& s) {
                               if (offset < how.prefix.size()) {
                                 s.write(how.prefix.data() + offset, how.prefix.size() - offset);
                                 return true;
                               }
                               if (gate.wait(how.trickle ? 250ms : kBound)) return false;
                               if (how.trickle) s.write(" ", 1);
                               return true;
                             });
  };
}

// Serves `size` bytes, `prefix` and then blanks, in writes of 64 KiB, with its length given or
// chunked. `served` counts the bytes written.
inline Handler sized_body(std::string prefix, std::uint64_t size, bool chunked,
                          std::shared_ptr<std::atomic<std::uint64_t>> served) {
  // Writes the next piece; true once the whole body is out.
  auto provide = [prefix = std::move(prefix), size, served](std::uint64_t offset,
                                                            httplib::DataSink& sink) {
    const std::uint64_t n = std::min<std::uint64_t>(64 << 10, size - offset);
    std::string piece(n, ' ');
    if (offset < prefix.size()) prefix.copy(piece.data(), n, offset);
    sink.write(piece.data(), piece.size());
    *served = offset + n;
    return *served == size;
  };
  return [=](const httplib::Request&, httplib::Response& res) {
    if (chunked) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [provide](size_t offset, httplib::DataSink& sink) {
                                         if (provide(offset, sink)) sink.done();
                                         return true;
                                       });
    } else {
      res.set_content_provider(size, "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                 provide(offset, sink);
                                 return true;
                               });
    }
  };
}

// A test with an HTTPS server of the test PKI, whose hanging answers `gate` holds until the test
// ends.
class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(ServerOptions options = {})
      : server(std::string(QIM_TEST_PKI_DIR) + "/server.pem",
               std::string(QIM_TEST_PKI_DIR) + "/server.key", options) {}
  ~ServerTest() override { gate.open(); }
  std::string url(const std::string& path) {
    return "https://updates.qim.test:" + std::to_string(server.port()) + path;
  }
  Gate gate;
  HttpsServer server;
};

inline AvailableUpdate package_at(const std::string& url) {
  AvailableUpdate up;
  up.version = "1.2.0";
  up.download_url = url;
  return up;
}

using Outcome = common::Result<std::string>;  // the version found, or the package

// `chunks` counts the chunk callbacks; shared, as the request may outlive a failed test.
inline runtime::Task<Outcome> fetch(AvailableUpdate up, std::shared_ptr<std::atomic<int>> chunks) {
  ChunkCallback on_chunk = [chunks](size_t, std::optional<std::uint64_t>) { ++*chunks; };
  auto r = co_await download(std::move(up), std::move(on_chunk), nullptr);
  co_return r;
}

}  // namespace updater::testing
