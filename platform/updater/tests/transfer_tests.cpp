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
#include <future>
#include <optional>
#include <thread>

#include "https_server.hpp"
#include "limits.hpp"
#include "protocol.hpp"
#include "run_task.hpp"
#include "transfer_support.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::fetch;
using testing::hang;
using testing::kBound;
using testing::Outcome;
using testing::package_at;
using testing::run;
using testing::sized_body;
using testing::start;

const std::string kNewer =
    R"({"version": "1.2.0", "url": "https://d.example/p.zip", "signature": "s"})";

Updater updater_at(const std::string& endpoint) {
  nlohmann::json s = {{"endpoints", {endpoint}}, {"pubkey", "unused"}};
  return get_updater(read_settings(s).value(),
                     {"QIM", semver::parse_version("0.1.39").value(), {"/opt/qim/qim"}, {}})
      .value();
}

runtime::Task<Outcome> check_version(Updater u) {
  auto r = co_await check_update(std::move(u));
  if (!r.ok()) co_return common::err(r.error());
  co_return r.value() ? r.value()->version : std::string("none");
}

class Transfer : public testing::ServerTest {
 protected:
  Transfer() : ServerTest({.threads = 32}) {}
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
      {"at the limit, length given", PACKAGE_BODY_LIMIT, false, true},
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
      EXPECT_EQ(*chunks, 0) << c.name;  // refused at its head
    }
  }
}

}  // namespace
}  // namespace updater
