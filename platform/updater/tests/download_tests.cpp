// The download, and download-verify-install end to end, against the HTTPS test server.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "base64/base64.hpp"
#include "https_server.hpp"
#include "protocol.hpp"
#include "run_task.hpp"
#include "test_support.hpp"
#include "updater/updater.hpp"

namespace updater {
namespace {

const std::string kPki = QIM_TEST_PKI_DIR;

using testing::run;

// Writes `body` in pieces of `piece` bytes, with `length` as the Content-Length header when set
// (none: chunked transfer coding).
testing::HttpsServer::Handler pieces(std::string text, size_t piece,
                                     std::optional<std::string> length) {
  // Shared, not copied with each copy of the handler.
  auto body = std::make_shared<const std::string>(std::move(text));
  return [=](const httplib::Request&, httplib::Response& res) {
    auto provider = [body, piece](size_t offset, httplib::DataSink& sink) {
      if (offset < body->size())
        sink.write(body->data() + offset, std::min(piece, body->size() - offset));
      if (offset + piece >= body->size()) sink.done();
      return true;
    };
    if (length) {
      res.set_header("Content-Length", *length);
      res.set_content_provider(
          "application/octet-stream",
          [provider](size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
    } else {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provider](size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
    }
  };
}

struct Events {
  std::mutex m;
  std::vector<std::pair<size_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
  bool chunk_after_finish = false;
};

AvailableUpdate update_at(const std::string& url) {
  AvailableUpdate up;
  up.version = "1.2.0";
  up.current_version = "0.1.39";
  up.download_url = url;
  return up;
}

runtime::Task<common::Result<std::string>> download_recording(AvailableUpdate up, Events& ev) {
  return download(
      std::move(up),
      [&ev](size_t n, std::optional<std::uint64_t> total) {
        std::lock_guard lock(ev.m);
        if (ev.finished) ev.chunk_after_finish = true;
        ev.chunks.emplace_back(n, total);
      },
      [&ev] {
        std::lock_guard lock(ev.m);
        ++ev.finished;
      });
}

class Download : public ::testing::Test {
 protected:
  std::string url(const std::string& path) {
    return "https://updates.qim.test:" + std::to_string(server.port()) + path;
  }
  testing::HttpsServer server{kPki + "/server.pem", kPki + "/server.key"};
};

TEST_F(Download, TotalsChunksAndFinish) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::optional<std::string> length;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"plain length", "1000", 1000},
      {"length with plus", "+1000", 1000},
      {"length with a trailing blank", "1000 ", std::nullopt},
      {"chunked", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    server.clear();
    server.route("/p", pieces(body, 400, c.length));
    Events ev;
    auto r = run(download_recording(update_at(url("/p")), ev));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value(), body) << c.name;
    size_t sum = 0;
    for (const auto& [n, total] : ev.chunks) {
      sum += n;
      EXPECT_EQ(total, c.total) << c.name;
    }
    EXPECT_EQ(sum, body.size()) << c.name;
    EXPECT_EQ(ev.finished, 1) << c.name;
    EXPECT_FALSE(ev.chunk_after_finish) << c.name;
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].accept, "application/octet-stream");
    EXPECT_EQ(log[0].user_agent, UPDATER_USER_AGENT);
  }
}

TEST_F(Download, Failures) {
  server.route("/500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  server.route("/404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.route("/599", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
  // A negative length is a framing error for the HTTP client: the transfer fails.
  server.route("/negative", pieces(std::string(1000, 'x'), 400, "-1"));
  struct Case {
    std::string path, error;  // "?" any error text
  } cases[] = {
      {"/500", "`Download request failed with status: 500 Internal Server Error`"},
      {"/404", "`Download request failed with status: 404 Not Found`"},
      {"/599", "`Download request failed with status: 599 <unknown status code>`"},
      {"/negative", "?"},
  };
  for (const auto& c : cases) {
    Events ev;
    auto r = run(download_recording(update_at(url(c.path)), ev));
    ASSERT_FALSE(r.ok()) << c.path;
    if (c.error != "?") {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(ev.chunks.empty()) << c.path;
    EXPECT_EQ(ev.finished, 0) << c.path;
  }
  Events ev;
  auto unreachable = update_at("https://127.0.0.1:1/p");
  EXPECT_FALSE(run(download_recording(unreachable, ev)).ok());
}

TEST_F(Download, FollowsRedirects) {
  server.route("/old", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(url("/new"), 307);
  });
  server.route("/new", pieces("MZ package", 4, "10"));
  Events ev;
  auto r = run(download_recording(update_at(url("/old")), ev));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "MZ package");
  for (const auto& [n, total] : ev.chunks) EXPECT_EQ(total, 10u);
}

// What the chunk callback throws ends the download with an error: the system's text for memory
// that ran out, else the exception's own. Nothing unwinds through the HTTP client.
TEST_F(Download, AThrowingChunkCallbackEndsTheDownload) {
  server.route("/p", pieces(std::string(1000, 'x'), 400, std::nullopt));
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string error;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Cannot allocate memory (os error 12)"},
      {"an exception", [] { throw std::runtime_error("progress failed"); }, "progress failed"},
      {"not an exception", [] { throw 7; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    Events ev;
    auto r = run(download(
        update_at(url("/p")),
        [&](size_t n, std::optional<std::uint64_t> total) {
          ev.chunks.emplace_back(n, total);
          c.fail();
        },
        [&ev] { ++ev.finished; }));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(ev.chunks.size(), 1u) << c.name;
    EXPECT_EQ(ev.finished, 0) << c.name;
  }
}

// A package signed with the release key and a test installer inside, served with its record.
struct SignedRelease {
  std::string pubkey, package, signature;
};

SignedRelease signed_release(const std::filesystem::path& dir, const std::string& package,
                             bool tamper) {
  auto key = testing::make_key(dir, "release");
  auto file = dir / "package.zip";
  testing::write_file(file, package);
  auto sig = testing::sign(key, file);
  std::string served = package;
  if (tamper) served.back() ^= 1;
  return {base64::base64_encode(testing::read_file(key.pub)), served,
          base64::base64_encode(testing::read_file(sig))};
}

Updater updater_for(const std::string& endpoint, const std::string& pubkey,
                    std::function<void()> cleanup) {
  nlohmann::json s = {{"endpoints", {endpoint}}, {"pubkey", pubkey}};
  return get_updater(read_settings(s).value(), {"QIM",
                                                semver::parse_version("0.1.39").value(),
                                                {"/opt/qim/qim", "--flag", "C:\\Program Files\\"},
                                                std::move(cleanup)})
      .value();
}

void serve_release(testing::HttpsServer& server, const SignedRelease& rel) {
  std::string record =
      nlohmann::json{
          {"version", "1.2.0"},
          {"platforms",
           {{"windows-x86_64",
             {{"url", "https://updates.qim.test:" + std::to_string(server.port()) + "/pkg"},
              {"signature", rel.signature}}}}}}
          .dump();
  server.route("/check/windows/0.1.39", [record](const httplib::Request&, httplib::Response& res) {
    res.set_content(record, "application/json");
  });
  server.route("/pkg", pieces(rel.package, 1000, std::to_string(rel.package.size())));
}

std::string installer_script(const std::filesystem::path& record) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
         ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n";
}

TEST_F(Download, BadSignatureWritesNothing) {
  auto dir = testing::scratch_dir("badsig");
  auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
  auto rel =
      signed_release(dir, testing::make_zip({{"setup.exe", installer_script(dir / "x")}}), true);
  serve_release(server, rel);
  bool cleaned = false;
  auto u = updater_for(url("/check/{{target}}/{{current_version}}"), rel.pubkey,
                       [&cleaned] { cleaned = true; });
  auto up = run(check_update(u));
  ASSERT_TRUE(up.ok() && up->has_value()) << (up.ok() ? "no update" : up.error());
  Events ev;
  auto r = run(download_and_install(
      *up.value(), [&ev](size_t n, auto total) { ev.chunks.emplace_back(n, total); },
      [&ev] { ++ev.finished; }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature verification failed");
  EXPECT_EQ(ev.finished, 1);  // the download finished before the check failed
  EXPECT_FALSE(cleaned);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Check, download, verify, extract, start the installer with the update parameters, exit 0.
TEST_F(Download, InstallsVerifiedPackageEndToEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child needs its own runtime threads
  // The death-test child runs this test again from the start; it must use the same folder.
  if (!std::getenv("QIM_E2E_DIR")) {
    setenv("QIM_E2E_DIR", testing::scratch_dir("install").c_str(), 1);
  }
  std::filesystem::path dir = std::getenv("QIM_E2E_DIR");
  auto tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
  auto args_file = dir / "args.txt";
  auto rel = signed_release(
      dir, testing::make_zip({{"QIM-setup.exe", installer_script(args_file)}}), false);
  serve_release(server, rel);
  auto cleaned = dir / "cleaned";
  EXPECT_EXIT(
      {
        auto u = updater_for(url("/check/{{target}}/{{current_version}}"), rel.pubkey,
                             [cleaned] { testing::write_file(cleaned, "yes"); });
        auto up = run(check_update(u));
        if (!up.ok() || !up->has_value()) std::exit(3);
        auto r = run(download_and_install(*up.value(), {}, {}));
        std::fprintf(stderr, "%s\n", r.ok() ? "returned" : r.error().c_str());
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  for (int i = 0; i < 100 && !std::filesystem::exists(args_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(testing::read_file(args_file), "/P\n/R\n/UPDATE\n/ARGS\n--flag\nC:\\Program Files\\\n");
  EXPECT_EQ(testing::read_file(cleaned), "yes");
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(tmp), {}), 1);
  auto folder = std::filesystem::directory_iterator(tmp)->path();
  EXPECT_TRUE(folder.filename().string().starts_with("QIM-1.2.0-updater-"));
  EXPECT_TRUE(std::filesystem::exists(folder / "QIM-setup.exe"));
}

// Holds each caller until `n` have come, or `timeout` has passed; true when all came.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : left_(n) {}
  bool arrive_and_wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    if (--left_ <= 0) cv_.notify_all();
    return cv_.wait_for(lock, timeout, [this] { return left_ <= 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

// A scratch folder that a death test's child, which runs the test again from its start, finds
// again (named by the variable `name` once made), with TMPDIR set to its "tmp" folder.
std::filesystem::path death_test_dir(const char* name) {
  if (!std::getenv(name)) setenv(name, testing::scratch_dir(name).c_str(), 1);
  std::filesystem::path dir = std::getenv(name);
  std::filesystem::create_directories(dir / "tmp");
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  return dir;
}

// Two installations of `up` whose downloads finish together, as when a service flushes both
// answers at once.
std::array<std::future<common::Result<void>>, 2> two_finishing_together(const AvailableUpdate& up) {
  auto finished = std::make_shared<Rendezvous>(2);
  FinishCallback together = [finished] { finished->arrive_and_wait(std::chrono::seconds(20)); };
  return {testing::start(download_and_install(up, {}, together)),
          testing::start(download_and_install(up, {}, together))};
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two downloads of the release that finish together (a service flushing both answers at once)
// start one installer: the first to reach the start ends the process, the other waits for that
// and never starts its own. The clean-up hook holds the first start until a second one comes
// along, or half a second has passed, so that two unguarded starts would meet there.
TEST_F(Download, TwoDownloadsFinishingTogetherStartOneInstaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = death_test_dir("QIM_TWO_DOWNLOADS_DIR");
  const auto started = dir / "installers.log";
  auto rel = signed_release(dir,
                            testing::make_zip({{"QIM-setup.exe", "#!/bin/sh\necho \"$0\" >> '" +
                                                                     started.string() + "'\n"}}),
                            false);
  serve_release(server, rel);
  EXPECT_EXIT(
      {
        auto starts = std::make_shared<Rendezvous>(2);
        auto u = updater_for(url("/check/{{target}}/{{current_version}}"), rel.pubkey,
                             [starts] { starts->arrive_and_wait(std::chrono::milliseconds(500)); });
        auto up = run(check_update(u));
        if (!up.ok() || !up->has_value()) std::exit(3);
        for (auto& f : two_finishing_together(*up.value())) {
          if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) continue;
          auto r = f.get();
          std::fprintf(stderr, "answered: %s\n", r.ok() ? "null" : r.error().c_str());
        }
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_TRUE(
      testing::wait_until([&] { return !lines_of(started).empty(); }, std::chrono::seconds(10)));
  // A second installer, had one been started, would have run by now.
  EXPECT_FALSE(
      testing::wait_until([&] { return lines_of(started).size() > 1; }, std::chrono::seconds(1)));
  EXPECT_EQ(lines_of(started).size(), 1u) << testing::read_file(started);
}

// An installer that cannot be started is answered with the system's error, the process goes on
// and the package's folder is removed; the start is free again, so each later attempt tries its
// own, one at a time, also two that finish together.
TEST_F(Download, AnInstallerThatCannotStartIsAnsweredAndRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = death_test_dir("QIM_FAILED_START_DIR");
  const auto tmp = dir / "tmp";
  const auto answers = dir / "answers.log";
  // Neither a program this system runs nor a script (nor with the magic of another system's
  // program, which a machine may have an interpreter registered for).
  auto rel = signed_release(
      dir, testing::make_zip({{"QIM-setup.exe", "a setup program for another system\n"}}), false);
  serve_release(server, rel);
  auto cleanups = std::make_shared<std::atomic<int>>(0);
  EXPECT_EXIT(
      {
        auto u = updater_for(url("/check/{{target}}/{{current_version}}"), rel.pubkey,
                             [cleanups] { ++*cleanups; });
        auto up = run(check_update(u));
        if (!up.ok() || !up->has_value()) std::exit(3);
        auto note = [&](const common::Result<void>& r) {
          std::string line = (r.ok() ? std::string("null") : r.error()) + "\n";
          std::ofstream(answers, std::ios::app) << line;
        };
        note(run(download_and_install(*up.value(), {}, {})));
        for (auto& f : two_finishing_together(*up.value())) note(f.get());
        std::ofstream(answers, std::ios::app) << "clean-ups: " << *cleanups << "\n";
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  const std::string failed = "Exec format error (os error 8)";
  EXPECT_EQ(lines_of(answers), (std::vector<std::string>{failed, failed, failed, "clean-ups: 3"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
}

}  // namespace
}  // namespace updater
