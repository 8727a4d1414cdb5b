/*
 * Finds the user's home and temporary folders, preferring HOME and TMPDIR, where an empty variable
 * counts as unset. The home folder falls back to the password entry of the real user id.
 */
#include "os/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace os {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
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
    // On ERANGE the buffer doubles, starting from the sysconf size or 16384, and stops once it
    // exceeds 1 MiB. The lookup then leaves found null and the result is nullopt.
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

}  // namespace os
