/*
 * Checks that os::home_dir and os::temp_dir take HOME and TMPDIR exactly as set, blanks and
 * non-ASCII bytes included, and that an empty or unset value falls back to the account's home from
 * the password database and to /tmp.
 */
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "env_setting.hpp"
#include "os/folders.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Os, HomeAndTempFoldersComeFromTheEnvironmentWithFallbacks) {
  const fs::path account_home = getpwuid(getuid())->pw_dir;
  struct Case {
    const char* value;
    fs::path home, temp;
  } cases[] = {
      {"/srv/someone", "/srv/someone", "/srv/someone"},
      {"/path with blanks/\xc3\xa9", "/path with blanks/\xc3\xa9", "/path with blanks/\xc3\xa9"},
      {"", account_home, "/tmp"},
      {nullptr, account_home, "/tmp"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value ? c.value : "(unset)";
    // Both variables get the same value, so each case checks both functions at once.
    probe::EnvSetting home("HOME", c.value), tmp("TMPDIR", c.value);
    EXPECT_EQ(os::home_dir(), std::optional<fs::path>(c.home)) << shown;
    EXPECT_EQ(os::temp_dir(), c.temp) << shown;
  }
}

}  // namespace
