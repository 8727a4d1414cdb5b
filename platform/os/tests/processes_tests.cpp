/*
 * Starts the os_probe helper as a child and reads the report it writes, to check os::args,
 * os::current_exe and os::exit_process as a separate process sees them. Each test starts the child
 * and then waits for its report file.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "os/processes.hpp"
#include "probe_report.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Os, ArgsAreTheCommandLineWithoutTheProgramWithOrWithoutInit) {
  probe::TempFolder dir;
  const std::vector<std::string> payload = {"", "two words", "\xd0\xbf\xd1\x80\xd0\xb8", "a\"b\\",
                                            ""};
  for (const char* mode : {"report", "report-init"}) {
    const fs::path out = dir.path / mode;
    std::vector<std::string> args = {mode, out.string()};
    args.insert(args.end(), payload.begin(), payload.end());
    // The mode and output path count as arguments too: only the program name is dropped, so the
    // report must equal the whole vector, empty strings included.
    ASSERT_TRUE(os::start_program(OS_PROBE, args).ok());
    EXPECT_EQ(probe::wait_report(out).args, args) << mode;
  }
}

TEST(Os, CurrentExeIsThePathStartedFromEvenAfterTheFileIsReplaced) {
  probe::TempFolder dir;
  struct Case {
    const char* name;
    bool put_back;  // a new file at the same path, as an update leaves it
  } cases[] = {{"replaced", true}, {"removed", false}};
  for (const auto& c : cases) {
    const fs::path exe = dir.path / (std::string("probe ") + c.name);
    const fs::path out = dir.path / (std::string(c.name) + ".report");
    fs::copy_file(OS_PROBE, exe);
    ASSERT_TRUE(os::start_program(exe, {"exe-after", out.string()}).ok());
    // The child has written ".ready" before its file is removed; ".go" then lets it ask for its
    // path.
    probe::wait_report(out.string() + ".ready");
    fs::remove(exe);
    if (c.put_back) fs::copy_file(OS_PROBE, exe);
    { std::ofstream(out.string() + ".go") << "go"; }
    EXPECT_EQ(probe::wait_report(out).fields["exe"], exe.string()) << c.name;
  }
  // And the plain case, in this process.
  EXPECT_EQ(os::current_exe(), fs::canonical("/proc/self/exe"));
}

TEST(Os, ExitProcessFlushesOutputAndSkipsExitHandlers) {
  for (int code : {0, 7}) {
    const std::string command = std::string("'") + OS_PROBE + "' exit " + std::to_string(code);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code);
    EXPECT_EQ(output, "cout-data stdio-data");
  }
}

}  // namespace
