// Helpers shared by the updater tests: scratch folders, files, ZIP packages, the minisign CLI.
#pragma once

#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace updater::testing {

// A new folder under the test binary's work folder, one per call (tests run in parallel).
inline std::filesystem::path scratch_dir(const std::string& prefix) {
  std::filesystem::create_directories(QIM_TEST_WORK_DIR);
  std::string templ = std::string(QIM_TEST_WORK_DIR) + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(templ.data())) std::abort();
  return templ;
}

// Polls `done` until it holds or `timeout` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

struct ZipEntry {
  std::string name;
  std::string content;  // a name ending in "/" is a folder
  bool deflate = false;
};

// A ZIP archive of `entries`, in that order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  auto path = scratch_dir("zip") / "a.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) std::abort();
  for (const auto& e : entries) {
    if (e.name.ends_with('/')) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) std::abort();
    zip_set_file_compression(z, idx, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) std::abort();
  return read_file(path);
}

// A minisign key pair made with the real CLI, unencrypted.
struct KeyPair {
  std::filesystem::path pub;
  std::filesystem::path sec;
};

inline KeyPair make_key(const std::filesystem::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  std::string cmd =
      "minisign -G -W -f -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return k;
}

// Signs `file` into `file`.minisig; `legacy` makes the unhashed form.
inline std::filesystem::path sign(const KeyPair& k, const std::filesystem::path& file,
                                  bool legacy = false) {
  auto sig = std::filesystem::path(file.string() + ".minisig");
  std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + k.sec.string() +
                    "' -m '" + file.string() + "' -x '" + sig.string() +
                    "' -t 'release 1.2.0' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return sig;
}

}  // namespace updater::testing
