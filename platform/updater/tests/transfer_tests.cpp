// Limits of the updater's requests against misbehaving servers: stalls, handshakes that never
// come, many requests hanging at once, oversized release records and packages. This binary links
// the copy of the updater whose stall and connect limits are seconds long and whose package limit
// is megabytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>

#include "https_server.hpp"
#include "run_task.hpp"
#include "updater/limits.hpp"
#include "updater/protocol.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using Handler = testing::HttpsServer::Handler;
using testing::run;
using testing::start;

const std::string kPki = QIM_TEST_PKI_DIR;
const std::string kNewer =
    R"({"version": "1.2.0", "url": "https://d.example/p.zip", "signature": "s"})";
// Longest a test waits for a request that should end by itself.
constexpr auto kBound = UPDATER_STALL_TIMEOUT + 15s;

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

Handler hang(Gate& gate, Hang how) {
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

Updater updater_at(const std::string& endpoint) {
  nlohmann::json s = {{"endpoints", {endpoint}}, {"pubkey", "unused"}};
  return get_updater(read_settings(s).value(),
                     {"QIM", semver::parse_version("0.1.39").value(), {"/opt/qim/qim"}, {}})
      .value();
}

AvailableUpdate package_at(const std::string& url) {
  AvailableUpdate up;
  up.version = "1.2.0";
  up.download_url = url;
  return up;
}

using Outcome = common::Result<std::string>;  // the version found, or the package

runtime::Task<Outcome> check_version(Updater u) {
  auto r = co_await check_update(std::move(u));
  if (!r.ok()) co_return common::err(r.error());
  co_return r.value() ? r.value()->version : std::string("none");
}

// `chunks` counts the chunk callbacks; shared, as the request may outlive a failed test.
runtime::Task<Outcome> fetch(AvailableUpdate up, std::shared_ptr<std::atomic<int>> chunks) {
  ChunkCallback on_chunk = [chunks](size_t, std::optional<std::uint64_t>) { ++*chunks; };
  auto r = co_await download(std::move(up), std::move(on_chunk), nullptr);
  co_return r;
}

class Transfer : public ::testing::Test {
 protected:
  ~Transfer() override { gate.open(); }
  std::string url(const std::string& path) {
    return "https://updates.qim.test:" + std::to_string(server.port()) + path;
  }
  Gate gate;
  testing::HttpsServer server{kPki + "/server.pem", kPki + "/server.key", {.threads = 32}};
};

// A request that receives nothing for the stall limit fails with the HTTP client's text, whether
// it stalls before the body or inside it; the stalls run side by side.
TEST_F(Transfer, StallEndsTheRequest) {
  server.route("/check", hang(gate, {}));
  server.route("/head", hang(gate, {}));
  server.route("/middle", hang(gate, {.prefix = "MZ half a package"}));
  auto head_chunks = std::make_shared<std::atomic<int>>(0);
  auto middle_chunks = std::make_shared<std::atomic<int>>(0);
  auto begin = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::future<Outcome> outcome;
  } cases[] = {
      {"check", start(check_version(updater_at(url("/check"))))},
      {"download, before the body", start(fetch(package_at(url("/head")), head_chunks))},
      {"download, inside the body", start(fetch(package_at(url("/middle")), middle_chunks))},
  };
  const std::string text = "Operation too slow. Less than 1 bytes/sec transferred the last " +
                           std::to_string(UPDATER_STALL_TIMEOUT.count()) + " seconds";
  for (auto& c : cases) {
    ASSERT_EQ(c.outcome.wait_until(begin + kBound), std::future_status::ready) << c.name;
    auto r = c.outcome.get();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), text) << c.name;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - begin, UPDATER_STALL_TIMEOUT);
  EXPECT_EQ(*head_chunks, 0);
  EXPECT_GE(*middle_chunks, 1);
}

// A listener that takes connections and never answers: the TLS handshake never completes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Connect, GivesUpAfterTheConnectLimit) {
  SilentListener silent;
  const std::string at = "https://updates.qim.test:" + std::to_string(silent.port()) + "/u";
  auto begin = std::chrono::steady_clock::now();
  auto checked = start(check_version(updater_at(at)));
  auto fetched = start(fetch(package_at(at), std::make_shared<std::atomic<int>>(0)));
  for (auto* f : {&checked, &fetched}) {
    ASSERT_EQ(f->wait_until(begin + kBound), std::future_status::ready);
    auto r = f->get();
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, UPDATER_CONNECT_TIMEOUT);
  EXPECT_LT(took, UPDATER_STALL_TIMEOUT);  // the connect limit ended them, not the stall limit
}

// Sixteen requests that keep hanging, more than the machines have cores, do not hold up a check
// of a healthy server: it is answered while they all still hang.
TEST_F(Transfer, HangingRequestsDoNotHoldUpAnother) {
  constexpr size_t kHanging = 16;
  server.route("/slow", hang(gate, {.trickle = true}));
  server.route("/healthy", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kNewer, "application/json");
  });
  // One at a time, so that the server's short listen queue never drops a connection.
  std::vector<std::future<Outcome>> hanging;
  for (size_t i = 0; i < kHanging; ++i) {
    hanging.push_back(start(check_version(updater_at(url("/slow")))));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.log().size() <= i && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(server.log().size(), kHanging) << "requests that reached the server";
  auto healthy = start(check_version(updater_at(url("/healthy"))));
  EXPECT_EQ(healthy.wait_for(10s), std::future_status::ready);
  for (auto& h : hanging) {
    bool ended = h.wait_for(0s) == std::future_status::ready;
    EXPECT_FALSE(ended) << "a hanging request ended: " << (ended ? h.get().error() : "");
  }
  gate.open();
  for (auto& h : hanging) {
    if (!h.valid()) continue;  // taken above
    ASSERT_EQ(h.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(h.get().ok());
  }
  ASSERT_EQ(healthy.wait_for(kBound), std::future_status::ready);
  auto r = healthy.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "1.2.0");
}

// The resident bytes of the mappings about `size` bytes long (the package's reserved buffer, which
// advising huge pages may have split in up to three), or nullopt when there is none. Reading the
// buffer's own mappings keeps the figure apart from what the rest of the process (a sanitizer's
// shadow, the server's threads) makes resident.
std::optional<std::uint64_t> resident_in_mappings_of(std::uint64_t size) {
  constexpr std::uint64_t kSlack = std::uint64_t{4} << 20;
  std::ifstream in("/proc/self/smaps");
  std::optional<std::uint64_t> resident;
  bool counted = false;
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2) {
      const std::uint64_t length = end - begin;
      counted = length + kSlack >= size && length <= size + kSlack;
    } else if (counted && line.starts_with("Rss:")) {
      resident = resident.value_or(0) + std::stoull(line.substr(4)) * 1024;
    }
  }
  return resident;
}

// The package's memory is reserved from its Content-Length and faulted in ahead of the body, but
// only a little ahead: a length the body never fills does not make the memory resident.
TEST_F(Transfer, PackageMemoryFollowsTheBody) {
  std::string body(size_t{48} << 20, '\0');
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
  server.route("/whole", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  auto whole = run(fetch(package_at(url("/whole")), std::make_shared<std::atomic<int>>(0)));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_TRUE(whole.value() == body);

  const std::uint64_t claimed = PACKAGE_BODY_LIMIT;
  server.route("/false-length",
               hang(gate, {.prefix = std::string(1 << 20, 'x'), .length = claimed}));
  auto chunks = std::make_shared<std::atomic<int>>(0);
  auto hanging = start(fetch(package_at(url("/false-length")), chunks));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (*chunks == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(500ms);  // the megabyte arrives, the faulting runs ahead of it
  const auto resident = resident_in_mappings_of(claimed);
  gate.open();
  ASSERT_EQ(hanging.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(hanging.get().ok());
  EXPECT_GT(*chunks, 0);
  ASSERT_TRUE(resident) << "no buffer was reserved for the claimed " << claimed << " bytes";
  // What has arrived and the window ahead of it, not the claimed length.
  EXPECT_LT(*resident, claimed / 2) << "of " << claimed << " claimed";
}

// Serves `size` bytes, `prefix` and then blanks, in writes of 64 KiB, with its length given or
// chunked. `served` counts the bytes written.
Handler sized_body(std::string prefix, std::uint64_t size, bool chunked,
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

// A release record of up to the limit is read; a longer answer fails before it is read whole,
// with its length given or not.
TEST_F(Transfer, ReleaseRecordSizeLimit) {
  const std::string too_large = "the updater response is larger than 1048576 bytes";
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
    std::string outcome;
  } cases[] = {
      {"at the limit", RELEASE_BODY_LIMIT, false, "1.2.0"},
      {"at the limit, chunked", RELEASE_BODY_LIMIT, true, "1.2.0"},
      {"one byte over", RELEASE_BODY_LIMIT + 1, false, too_large},
      {"one byte over, chunked", RELEASE_BODY_LIMIT + 1, true, too_large},
      {"64 MiB, chunked", size_t{64} << 20, true, too_large},
  };
  for (const auto& c : cases) {
    auto served = std::make_shared<std::atomic<std::uint64_t>>(0);
    server.clear();
    server.route("/u", sized_body(kNewer, c.size, c.chunked, served));
    auto r = run(check_version(updater_at(url("/u"))));
    if (c.outcome == "1.2.0") {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r.value(), c.outcome) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.outcome) << c.name;
      EXPECT_LT(served->load(), std::uint64_t{16} << 20) << c.name;
    }
  }
}

// A package of up to the limit is downloaded; a longer one fails without being held whole: at its
// head when its length is given, once the limit is passed when it is not.
TEST_F(Transfer, PackageSizeLimit) {
  const std::string too_large =
      "the update package is larger than " + std::to_string(PACKAGE_BODY_LIMIT) + " bytes";
  struct Case {
    const char* name;
    std::uint64_t size;
    bool chunked;
    bool downloaded;
  } cases[] = {
      {"at the limit, chunked", PACKAGE_BODY_LIMIT, true, true},
      {"one byte over, chunked", PACKAGE_BODY_LIMIT + 1, true, false},
      {"one byte over, length given", PACKAGE_BODY_LIMIT + 1, false, false},
  };
  for (const auto& c : cases) {
    auto served = std::make_shared<std::atomic<std::uint64_t>>(0);
    server.clear();
    server.route("/p", sized_body("MZ", c.size, c.chunked, served));
    auto chunks = std::make_shared<std::atomic<int>>(0);
    auto r = run(fetch(package_at(url("/p")), chunks));
    if (c.downloaded) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r.value().size(), c.size) << c.name;
      EXPECT_TRUE(r.value().starts_with("MZ  ")) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), too_large) << c.name;
    if (!c.chunked) {
      EXPECT_EQ(*chunks, 0) << c.name;
      EXPECT_LT(served->load(), std::uint64_t{16} << 20) << c.name;
    }
  }
}

}  // namespace
}  // namespace updater
