// What keeps the updater's requests secure when the system's TLS policy does not: this binary
// runs under an OpenSSL configuration (relaxed-openssl.cnf in the build) that allows TLS 1.0
// and 1.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "https_server.hpp"
#include "protocol.hpp"
#include "run_task.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

using testing::run;

const std::string kPki = QIM_TEST_PKI_DIR;
const std::string kRecord =
    R"({"version": "1.2.0", "url": "https://d.example/p.zip", "signature": "s"})";

Updater updater_at(const std::string& endpoint) {
  nlohmann::json s = {{"endpoints", {endpoint}}, {"pubkey", "unused"}};
  return get_updater(read_settings(s).value(),
                     {"QIM", semver::parse_version("0.1.39").value(), {"/opt/qim/qim"}, {}})
      .value();
}

// The protocol version OpenSSL's own client, under the process's policy, agrees with the server
// on at 127.0.0.1:`port`; 0 when the handshake fails.
int negotiated_version(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int version = 0;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
    version = SSL_version(ssl);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return version;
}

std::string origin(int port) {
  return "https://updates.qim.test:" + std::to_string(port);
}

// A server that speaks at most TLS 1.1 is refused though the policy in force would allow it (the
// test server library offers nothing older).
TEST(TlsFloor, ServersBelowTls12AreRefused) {
  struct Case {
    const char* name;
    int max_version;
    bool accepted;
  } cases[] = {
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  for (const auto& c : cases) {
    testing::HttpsServer server(kPki + "/server.pem", kPki + "/server.key",
                                {.max_tls_version = c.max_version});
    server.route("/u", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kRecord, "application/json");
    });
    // The relaxed policy is in force: OpenSSL's own client agrees on the old version.
    ASSERT_EQ(negotiated_version(server.port()), c.max_version) << c.name;

    auto checked = run(check_update(updater_at(origin(server.port()) + "/u")));
    EXPECT_EQ(checked.ok(), c.accepted) << c.name << (checked.ok() ? "" : ": " + checked.error());
  }
}

// An https request is not followed to plain http, in the check and in the download; an http
// package address may still move to https.
TEST(Redirects, HttpsStaysHttps) {
  testing::HttpsServer secure(kPki + "/server.pem", kPki + "/server.key");
  const std::string secure_url = origin(secure.port()) + "/package";
  httplib::Server plain;
  plain.Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kRecord, "application/json");
  });
  plain.Get("/to-secure",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure_url); });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&plain] { plain.listen_after_bind(); });
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain_port) + "/r";
  secure.route("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain_url);
  });
  secure.route("/package", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("MZ package", "application/octet-stream");
  });
  const std::string refused = "refused a redirect from https to `" + plain_url + "`";
  // The address is the server's text: the error quotes an excerpt of a long one.
  const std::string long_plain = plain_url + "?" + std::string(10'000, 'q');
  secure.route("/to-long-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(long_plain);
  });

  auto checked = run(check_update(updater_at(origin(secure.port()) + "/to-plain")));
  EXPECT_EQ(checked.ok() ? "accepted" : checked.error(), refused);

  struct Case {
    std::string from, outcome;
  } cases[] = {
      {origin(secure.port()) + "/to-plain", refused},
      {origin(secure.port()) + "/to-long-plain",
       "refused a redirect from https to `" + long_plain.substr(0, 120) + "\u2026 (" +
           std::to_string(long_plain.size()) + " bytes in all)`"},
      {"http://127.0.0.1:" + std::to_string(plain_port) + "/to-secure", "MZ package"},
  };
  for (const auto& c : cases) {
    AvailableUpdate up;
    up.download_url = c.from;
    auto r = run(download(up, nullptr, nullptr));
    EXPECT_EQ(r.ok() ? r.value() : r.error(), c.outcome) << c.from;
  }
  plain.stop();
  plain_thread.join();
}

}  // namespace
}  // namespace updater
