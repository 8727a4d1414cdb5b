/*
 * Checks the update records: the compact JSON of update info and progress, and how
 * download_progress turns received and total bytes into a whole percent, or into nothing.
 */
#include <gtest/gtest.h>

#include "updates/records.hpp"

namespace {

using updates::download_progress;

TEST(UpdateRecords, JsonIsCompactWithMembersInFieldOrder) {
  EXPECT_EQ(updates::update_info_to_json({"1.2.0", "0.1.39", ""}).dump(),
            R"({"version":"1.2.0","current_version":"0.1.39","notes":""})");
  EXPECT_EQ(updates::update_info_to_json({"1.0.0-rc.1", "0.1.39", "a \"b\""}).dump(),
            R"({"version":"1.0.0-rc.1","current_version":"0.1.39","notes":"a \"b\""})");
  EXPECT_EQ(updates::update_progress_to_json({37}).dump(), R"({"percent":37})");
  // The largest 32-bit value is written out in full, with no rounding.
  EXPECT_EQ(updates::update_progress_to_json({4294967295u}).dump(), R"({"percent":4294967295})");
}

TEST(UpdateRecords, PercentDropsTheFractionAfterDividingFirst) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::optional<std::uint32_t> percent;
  };
  // The division is done in doubles and then truncated. For example, 290 / 1000 is slightly below
  // 0.29, times 100 gives 28.99…, and the result is 28. Totals that are absent or zero give no
  // percent, while percents above 100 are kept.
  const Case cases[] = {
      {400, 1000, 40},
      {800, 1000, 80},
      {1000, 1000, 100},  // chunks of 400, 400, 200
      {999, 1000, 99},    // 99.9 -> 99
      {290, 1000, 28},    // just below 29 in doubles
      {0, 1000, 0},
      {1, 3, 33},
      {2, 3, 66},
      {5000, 1000, 500},  // a server lying about the total
      {1, std::nullopt, std::nullopt},
      {1, 0, std::nullopt},
      {UINT64_MAX, 1, 4294967295u},  // clamped
  };
  for (const auto& c : cases) {
    auto p = download_progress(c.received, c.total);
    // Presence is asserted first, so `*c.percent` is never read when the expected percent is
    // empty.
    ASSERT_EQ(p.has_value(), c.percent.has_value()) << c.received;
    if (p) {
      EXPECT_EQ(p->percent, *c.percent) << c.received << " of " << *c.total;
    }
  }
}

}  // namespace
