/*
 * Gives the process's executable path, its arguments and a flushing exit. init_args keeps a copy
 * under a mutex. Until it runs, args() rereads /proc/self/cmdline on each call and drops the first
 * entry, so neither source includes the program name.
 */
#include "os/processes.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>

namespace os {
namespace {

struct Args {
  std::mutex lock;
  std::optional<std::vector<std::string>> values;
};
Args& kept_args() {
  static Args args;
  return args;
}

std::vector<std::string> args_from_proc() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  // With an empty or unreadable file, out stays empty and the result is an empty list.
  if (!out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || link.empty()) return std::nullopt;
  // A replaced or removed executable shows as "<path> (deleted)"; the path it ran from is what a
  // restart wants, and after an update it holds the new program.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = link.string();
  // The size check keeps a bare " (deleted)" from being stripped to an empty path.
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted) &&
      !std::filesystem::exists(link, ec)) {
    return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
  }
  return link;
}

void init_args(int argc, const char* const* argv) {
  std::vector<std::string> values;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) values.emplace_back(argv[i]);
  Args& kept = kept_args();
  std::lock_guard guard(kept.lock);
  // A later call replaces the kept arguments rather than adding to them.
  kept.values = std::move(values);
}

std::vector<std::string> args() {
  Args& kept = kept_args();
  {
    std::lock_guard guard(kept.lock);
    if (kept.values) return *kept.values;
  }
  return args_from_proc();
}

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit runs no atexit handlers or destructors, so output buffered in any stream would be lost
  // without the flushes above.
  _exit(code);
}

}  // namespace os
