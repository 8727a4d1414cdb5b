#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "env_setting.hpp"
#include "os/processes.hpp"
#include "probe_report.hpp"

namespace {

namespace fs = std::filesystem;

// True once the process is gone: a child that ended but was not waited for (a zombie) keeps its
// /proc entry.
bool reaped(const std::string& pid) {
  return !fs::exists("/proc/" + pid);
}

TEST(StartProgram, ChildGetsExactArgsAndACleanStart) {
  probe::TempFolder dir;
  // Leaks that the child must not see: an inheritable descriptor, a blocked and an ignored signal.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, nullptr), 0);
  signal(SIGPIPE, SIG_IGN);
  setenv("OS_PROBE_MARK", "inherited", 1);

  const fs::path out = dir.path / "report";
  // Texts a shell would act on reach the child unchanged.
  const std::vector<std::string> args = {
      "report", out.string(), "$(touch pwned)", "; rm -rf x", "'\"", "*", "", "a b"};
  ASSERT_TRUE(os::start_program(OS_PROBE, args).ok());
  auto report = probe::wait_report(out);
  close(leaked);

  EXPECT_EQ(report.args, args);
  EXPECT_EQ(report.fields["fds"], "0,1,2");
  EXPECT_EQ(report.fields["blocked"], "0");
  EXPECT_EQ(report.fields["ignored"], "0");
  EXPECT_EQ(report.fields["mark"], "inherited");
  EXPECT_EQ(report.fields["sid"], report.fields["pid"]);
  EXPECT_EQ(report.fields["ppid"], std::to_string(getpid()));
  EXPECT_FALSE(fs::exists("pwned"));

  // This process keeps running; the ended child must not stay behind as a zombie.
  const std::string pid = report.fields["pid"];
  for (int i = 0; i < 500 && !reaped(pid); ++i) usleep(10000);
  EXPECT_TRUE(reaped(pid)) << "child " << pid << " was not waited for";
}

TEST(StartProgram, ChildOutlivesTheProcessThatStartedIt) {
  probe::TempFolder dir;
  const fs::path out = dir.path / "report";
  const std::string command = std::string("'") + OS_PROBE + "' orphan '" + out.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0);
  // The starter has exited; its child reports only once it has a new parent.
  auto report = probe::wait_report(out);
  ASSERT_FALSE(report.fields["pid"].empty());
  EXPECT_EQ(report.fields["sid"], report.fields["pid"]);
}

TEST(StartProgram, FindsBareNamesInPathAndReportsFailures) {
  probe::TempFolder dir;
  const fs::path probe_dir = fs::path(OS_PROBE).parent_path();
  const fs::path out = dir.path / "report";
  // A search path of the probe's folder alone: a folder of the caller's own path that this user
  // may not search would make a name found nowhere "Permission denied", as the exec family has it.
  probe::EnvSetting path("PATH", probe_dir.c_str());
  {
    auto started = os::start_program("os_probe", {"report", out.string()});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(probe::wait_report(out).args.size(), 2u);
  }

  const fs::path not_executable = dir.path / "plain file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {dir.path / "missing", "No such file or directory (os error 2)"},
      {"qim-no-such-program-anywhere", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {dir.path, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto started = os::start_program(c.program, {});
    ASSERT_FALSE(started.ok()) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
}

}  // namespace
