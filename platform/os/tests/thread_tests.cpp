#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/thread.hpp"

namespace {

// The job sees the thread's name from its first line on, and the stack it asked for.
TEST(RunOnThread, TheJobRunsNamedOnItsStackAndIsWaitedFor) {
  constexpr std::size_t kStack = std::size_t{8} << 20;
  std::string name;
  std::size_t stack = 0;
  int rc = os::run_on_thread("named-job", kStack, [&] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(name, "named-job");
  EXPECT_GE(stack, kStack);
}

TEST(RunOnThread, AStackTheSystemRefusesIsItsErrorAndTheJobDoesNotRun) {
  bool ran = false;
  EXPECT_EQ(os::run_on_thread("no-job", 1, [&] { ran = true; }), EINVAL);
  EXPECT_FALSE(ran);
}

}  // namespace
