// Figures of the program's code in process, beside the command-line tools on the same data.
#include <fcntl.h>
#include <httplib.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base64/base64.hpp"
#include "bench.hpp"
#include "e2e.hpp"
#include "signature.hpp"
#include "vault/vault.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deletes whatever an earlier run left under this name, then recreates the folder empty in the
// system temporary directory, so each figure starts from the same state.
fs::path scratch(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("qim-bench-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A folder on a tmpfs, where a file's pages are memory.
fs::path tmpfs_dir() {
  // Fails the run unless /dev/shm is really a tmpfs, because the download baseline depends on
  // writing into memory rather than onto a disk.
  struct statfs st {};
  if (::statfs("/dev/shm", &st) != 0 || st.f_type != TMPFS_MAGIC) fail("/dev/shm is no tmpfs");
  return "/dev/shm";
}

std::string random_bytes(size_t size) {
  std::string s(size, '\0');
  // The fixed seed gives identical bytes on every call. Only whole 8-byte words are filled, so for
  // a size of 10 bytes 0 to 7 are random and bytes 8 and 9 stay zero.
  std::mt19937_64 gen(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    auto v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

std::string slurp(const fs::path& p) {
  // A file that cannot be opened yields an empty string rather than failing the run.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Checking the stream after the write also catches a file that never opened.
  if (!out) fail("cannot write " + p.string());
}

}  // namespace

void list_vault_figure(const Options& o) {
  auto dir = scratch("vault");
  // 1,000 folders of 100 files each, plus the folders themselves, gives the 101,000 entries
  // checked below.
  for (int f = 0; f < 1000; ++f) {
    auto folder = dir / ("folder" + std::to_string(f));
    fs::create_directory(folder);
    for (int i = 0; i < 100; ++i) spit(folder / ("file" + std::to_string(i) + ".txt"), "x");
  }
  // find walks the same tree and prints each entry's type and relative path. The output is
  // discarded, so only the walk is measured.
  const std::string find = "find " + dir.string() + " -printf '%y %P\\n' > /dev/null";
  auto ours_once = [&] {
    auto t = Clock::now();
    auto r = vault::list_vault(dir);
    double s = seconds_since(t);
    if (!r.ok()) fail("list_vault: " + r.error());
    if (r.value().size() != 101000) fail("list_vault gave " + std::to_string(r.value().size()));
    return s;
  };
  // One untimed pass of each side warms the cache. Both results are thrown away.
  time_command(find), ours_once();  // both read the same cached tree
  std::vector<double> ours, base;
  // Alternating the two sides within each run spreads any drift of the machine evenly over both.
  // Medians are converted to milliseconds and compared against a target ratio of 1.1.
  for (int i = 0; i < o.runs; ++i) base.push_back(time_command(find)), ours.push_back(ours_once());
  row("list_vault, 101,000 entries", median(ours) * 1000, median(base) * 1000, "ms", 1.1);
  fs::remove_all(dir);
}

namespace {

// Makes `count` empty files in `dir`.
void fill_folder(const fs::path& dir, int count) {
  fs::create_directories(dir);
  // Files are created with openat against one open folder descriptor. Without O_EXCL, a name that
  // already exists is reopened instead of failing.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + dir.string());
  for (int i = 0; i < count; ++i) {
    const int file =
        ::openat(fd, ("file" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) fail("cannot fill " + dir.string());
    ::close(file);
  }
  ::close(fd);
}

// The plain durable replace: a temporary file beside the target, flushed, renamed over it, and
// the folder flushed.
void durable_write(const fs::path& dir, const std::string& name, std::string_view bytes) {
  const fs::path temp = dir / ("." + name + ".tmp"), target = dir / name;
  // O_EXCL makes a leftover temporary from an earlier failed write fail this one.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
            ::fsync(fd) == 0;
  // The descriptor is closed whenever it opened, even after a failed write. The rename happens
  // only when writing, flushing and closing all succeeded.
  ok = fd >= 0 && ::close(fd) == 0 && ok && ::rename(temp.c_str(), target.c_str()) == 0;
  // Flushing the folder makes the rename itself durable. The folder is opened and closed even when
  // earlier steps failed.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  if (!ok) fail("plain write into " + dir.string());
}

}  // namespace

void write_vault_figure(const Options& o) {
  constexpr int kWrites = 20;  // a run: this many writes of the file, the figure a write's mean
  const std::string content(1024, 'w');
  // Two passes, one into an empty folder and one into a folder of 100,000 files, show whether the
  // folder's size slows a write.
  for (int files : {0, 100000}) {
    auto dir = scratch("write");
    const fs::path vault = dir / "QIM" / "vault", plain = dir / "plain";
    // Both sides get the same number of files beside the target: the vault under QIM/vault/box,
    // the plain side directly in its folder.
    fill_folder(vault / "box", files);
    fill_folder(plain, files);
    auto ours_once = [&] {
      auto t = Clock::now();
      for (int i = 0; i < kWrites; ++i) {
        auto r = vault::write_vault_file(vault, "box/target.txt", content);
        if (!r.ok()) fail("write_vault_file: " + r.error());
      }
      // Converts to milliseconds per write: 20 writes taking 0.1 s give 5 ms.
      return seconds_since(t) * 1000 / kWrites;
    };
    auto plain_once = [&] {
      auto t = Clock::now();
      for (int i = 0; i < kWrites; ++i) durable_write(plain, "target.txt", content);
      return seconds_since(t) * 1000 / kWrites;
    };
    // The first write into a folder in a run reads its names, for the clean-up of temporaries.
    auto t = Clock::now();
    if (auto r = vault::write_vault_file(vault, "box/target.txt", content); !r.ok()) {
      fail("write_vault_file: " + r.error());
    }
    const double first = seconds_since(t);
    // An untimed warm-up, so the plain side also starts with its first write done.
    plain_once();
    std::vector<double> ours, base;
    // Plain and ours alternate within each run, as in the listing figure.
    for (int i = 0; i < o.runs; ++i) base.push_back(plain_once()), ours.push_back(ours_once());
    char figure[96];
    std::snprintf(figure, sizeof figure, "write_vault_file 1 KiB, folder of %d files", files);
    row(figure, median(ours), median(base), "ms", 1.2);
    std::printf(
        "\n%s, %zu runs of %d writes a side: ours %s ms a write, plain %s ms; the run's "
        "first write %.3f ms\n\n",
        figure, ours.size(), kWrites, spread(ours).c_str(), spread(base).c_str(), first * 1000);
    std::fflush(stdout);
    fs::remove_all(dir);
  }
}

void verify_figure(const Options& o) {
  auto dir = scratch("verify");
  auto pkg = dir / "package";
  // 256u << 20 is 268,435,456 bytes, that is 256 MiB.
  spit(pkg, random_bytes(256u << 20));
  auto d = dir.string();
  // Generates a key pair without a password, overwriting any existing one. This goes through
  // time_command, so a failed generation fails the run.
  time_command("minisign -G -W -f -p " + d + "/key.pub -s " + d + "/key.sec > /dev/null");
  time_command("minisign -S -s " + d + "/key.sec -m " + pkg.string() + " -x " + d +
               "/package.minisig > /dev/null");
  const std::string check =
      "minisign -V -q -p " + d + "/key.pub -m " + pkg.string() + " -x " + d + "/package.minisig";
  std::string package = slurp(pkg);
  // The verifier is given the whole signature file and public key file, each base64-encoded.
  std::string sig = base64::base64_encode(slurp(dir / "package.minisig"));
  std::string pub = base64::base64_encode(slurp(dir / "key.pub"));
  auto ours_once = [&] {
    auto t = Clock::now();
    auto r = updater::verify_signature(package, sig, pub);
    double s = seconds_since(t);
    if (!r.ok()) fail("verify_signature: " + r.error());
    return s;
  };
  time_command(check), ours_once();
  std::vector<double> ours, base;
  for (int i = 0; i < o.runs; ++i) base.push_back(time_command(check)), ours.push_back(ours_once());
  // Our verification may take at most 1.05 times as long as minisign's.
  row("verify_signature, 256 MiB", median(ours) * 1000, median(base) * 1000, "ms", 1.05);
  fs::remove_all(dir);
}

void download_figure(const Options& o) {
  // 512u << 20 is 536,870,912 bytes.
  const size_t size = 512u << 20;
  const std::string body = random_bytes(size);
  auto pki = e2e::pki_dir();
  httplib::SSLServer server((pki / "server.pem").c_str(), (pki / "server.key").c_str());
  server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Each call sends at most 1 MiB starting at the requested offset.
                               // httplib keeps asking at later offsets until the full size has
                               // been sent.
                               sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                               return true;
                             });
  });
  // Binds to any free loopback port. A port of zero or less means binding failed.
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) fail("cannot listen on loopback");
  // Serving runs on its own thread so this thread can run the clients. It ends through stop and
  // join below.
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/package";
  // The child program's path is quoted for the shell that popen uses.
  const std::string measured = "'" + std::string(QIM_BENCH_DOWNLOAD) + "'";
  auto child = [&](double& secs) {
    auto t = Clock::now();
    FILE* p = ::popen((measured + " " + url).c_str(), "r");
    if (!p) fail("popen");
    size_t got = 0;
    long kib = 0;
    int n = std::fscanf(p, "%zu %ld", &got, &kib);
    int rc = ::pclose(p);
    secs = seconds_since(t);
    // The child must print two numbers and exit with 0, and its byte count must match the package.
    if (n != 2 || rc != 0 || got != size) fail("download child failed");
    // The child reports ru_maxrss, which Linux gives in KiB, so dividing by 1024 returns peak RSS
    // in MiB. The wall time comes back through secs.
    return static_cast<double>(kib) / 1024;
  };
  // Two baselines: curl discarding the body, and curl writing it into memory that it has to
  // fault in as we do, a file on a tmpfs (removed within the timed command, as our child's
  // memory is freed within its own).
  const std::string to_null = "curl -sS --fail -o /dev/null " + url;
  const fs::path file = tmpfs_dir() / "qim-bench-download";
  const std::string to_tmpfs =
      "curl -sS --fail -o " + file.string() + " " + url + " && rm " + file.string();
  std::vector<double> ours, null_base, tmpfs_base, rss;
  double s = 0;
  // One untimed pass of each of the three sides as a warm-up.
  child(s), time_command(to_null), time_command(to_tmpfs);
  for (int i = 0; i < o.runs; ++i) {
    null_base.push_back(time_command(to_null));
    tmpfs_base.push_back(time_command(to_tmpfs));
    rss.push_back(child(s));
    ours.push_back(s);
  }
  server.stop();
  serving.join();
  // The tmpfs baseline is the judged one, with a target of 1.15. The /dev/null row has a target of
  // 0, so it is for reference only.
  row("download 512 MiB, wall (curl into tmpfs)", median(ours), median(tmpfs_base), "s", 1.15);
  row("download 512 MiB, wall (curl into /dev/null)", median(ours), median(null_base), "s", 0);
  double pkg_mib = static_cast<double>(size >> 20);
  double peak = median(rss);
  std::printf(
      "| download 512 MiB, peak RSS | %.1f MiB | package %.0f MiB | +%.1f MiB | <= +64 MiB "
      "%s |\n",
      peak, pkg_mib, peak - pkg_mib, peak - pkg_mib <= 64 ? "met" : "MISSED");
  std::printf("\ndownload, %zu runs a side: ours %s s, curl into tmpfs %s s, into /dev/null %s s\n",
              ours.size(), spread(ours).c_str(), spread(tmpfs_base).c_str(),
              spread(null_base).c_str());
  std::fflush(stdout);
}

}  // namespace bench
