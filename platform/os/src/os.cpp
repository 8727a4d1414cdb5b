/*
 * Process-level helpers: home and temp folders, the executable's path, the program's arguments, an
 * exit that flushes the standard streams, and errno text. Arguments come from init_args once it
 * has run; before that, /proc/self/cmdline is read again on every call. A mutex guards the kept
 * copy. os_error_text accepts either strerror_r form through overload resolution on its return
 * type.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "os/os.hpp"

namespace os {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// strerror_r comes in two forms; both are handled so the build does not depend on feature macros.
[[maybe_unused]] const char* message_of(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* message_of(const char* msg, const char*) {
  return msg;
}

struct Args {
  std::mutex lock;
  std::optional<std::vector<std::string>> values;
};
Args& kept_args() {
  // A function-local static is built on first use, and its initialization is thread-safe.
  static Args args;
  return args;
}

std::vector<std::string> args_from_proc() {
  // Each argument in the file ends with a NUL, so the final NUL adds no empty entry. For example,
  // "prog\0-x\0" gives prog and -x, and a middle "\0\0" gives "". The first entry is dropped to
  // match init_args, which starts at argv[1].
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
  if (!out.empty()) out.erase(out.begin());
  return out;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = non_empty_env("HOME")) return std::filesystem::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path temp_dir() {
  if (auto dir = non_empty_env("TMPDIR")) return std::filesystem::path(*dir);
  return "/tmp";
}

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || link.empty()) return std::nullopt;
  // A replaced or removed executable shows as "<path> (deleted)"; the path it ran from is what a
  // restart wants, and after an update it holds the new program.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = link.string();
  // The suffix is stripped only when the path with it does not exist, so a file really named that
  // way is kept. For example, "/opt/app/bin (deleted)" becomes "/opt/app/bin".
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted) &&
      !std::filesystem::exists(link, ec)) {
    return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
  }
  return link;
}

void init_args(int argc, const char* const* argv) {
  std::vector<std::string> values;
  // Stops at a null argv entry even when argc counts more.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) values.emplace_back(argv[i]);
  Args& kept = kept_args();
  std::lock_guard guard(kept.lock);
  kept.values = std::move(values);
}

std::vector<std::string> args() {
  Args& kept = kept_args();
  {
    std::lock_guard guard(kept.lock);
    // The copy is made under the lock, while the /proc read below runs without it.
    if (kept.values) return *kept.values;
  }
  return args_from_proc();
}

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit skips atexit handlers and static destructors, which is why every C and C++ stream is
  // flushed by hand first.
  _exit(code);
}

std::string os_error_text(int err) {
  char buf[256] = {};
  const char* msg = message_of(strerror_r(err, buf, sizeof buf), buf);
  std::string text = msg != nullptr ? msg : "Unknown error " + std::to_string(err);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace os
