// Reading the reports that os_probe writes.
#pragma once

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace probe {

struct Report {
  std::map<std::string, std::string> fields;  // single-valued records
  std::vector<std::string> args;              // every "arg=" record, in order
};

// Waits up to ten seconds for the report file; an empty report when it does not come.
inline Report wait_report(const std::filesystem::path& file) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file, std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Report report;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    const std::string rec = all.substr(start, end - start);
    const std::size_t eq = rec.find('=');
    if (rec.compare(0, eq, "arg") == 0) {
      report.args.push_back(rec.substr(eq + 1));
    } else {
      report.fields[rec.substr(0, eq)] = rec.substr(eq + 1);
    }
    start = end + 1;
  }
  return report;
}

// A fresh folder for one test, removed with everything in it at the end of the scope.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "os-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace probe
