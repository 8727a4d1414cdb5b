/*
 * Checks that guarded returns the body's value or what on_failure makes of the exception, and that
 * report_and_give and report each write one stderr line, in order.
 */
#include "common/guard.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace {

// The body's string appears only if thrower returns; otherwise the failure lambda turns the
// exception into its text.
std::string what_of(void (*thrower)()) {
  return common::guarded(
      [&] {
        thrower();
        return std::string("returned");
      },
      [](const std::exception_ptr& e) noexcept { return std::string(common::exception_what(e)); });
}

TEST(Guarded, GivesTheBodysValueOrTheFailuresWhateverIsThrown) {
  EXPECT_EQ(what_of([] {}), "returned");
  EXPECT_EQ(what_of([] { throw std::runtime_error("disk on fire"); }), "disk on fire");
  EXPECT_EQ(what_of([] { throw std::bad_alloc(); }), "std::bad_alloc");
  EXPECT_EQ(what_of([] { throw 42; }), "unknown exception");
}

TEST(Guarded, TheReportingFailureWritesOneLineAndGivesTheFallback) {
  testing::internal::CaptureStderr();
  int got = common::guarded([]() -> int { throw std::runtime_error("no such thing"); },
                            common::report_and_give("curl body callback", -1));
  // report returns nothing, so this body may return void as well.
  common::guarded([] { throw 1; }, common::report("idle source"));
  EXPECT_EQ(got, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "curl body callback: no such thing\nidle source: unknown exception\n");
}

}  // namespace
