#include "shell/memory_limit.hpp"

#include <gtest/gtest.h>

namespace qvl::shell {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;

TEST(WebMemoryLimit, AQuarterOfTheMachineBetweenTheFloorAndTwoGibibytes) {
  struct Case {
    std::uint64_t physical;
    std::uint32_t limit_mib;
  };
  const Case cases[] = {
      {0, 2048},                   // unknown: the cap
      {512 * mib, 256},            // a tiny machine still gets the floor
      {1 * gib, 256},              //
      {2 * gib, 512},              //
      {3 * gib + 100 * mib, 793},  // rounded down
      {4 * gib, 1024},             //
      {8 * gib - 1, 2047},         // just under the cap
      {8 * gib, 2048},             //
      {24 * gib, 2048},            // this machine
      {1024 * gib, 2048},          //
      {~std::uint64_t{0}, 2048},   // no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physical);
    EXPECT_EQ(web_memory_limit(c.physical).limit_mib, c.limit_mib);
  }
}

TEST(WebMemoryLimit, EndedAtTheLimitAfterGivingMemoryBackAndMeasuredTwiceASecond) {
  const auto limit = web_memory_limit(16 * gib);
  // The engine takes thresholds only in this order; the process ends at the limit itself.
  EXPECT_GT(limit.conservative, 0.0);
  EXPECT_LT(limit.conservative, limit.strict);
  EXPECT_LT(limit.strict, limit.kill);
  EXPECT_EQ(limit.kill, 1.0);
  // At 500 MB/s a page passes the limit by no more than 250 MB between two measurements.
  EXPECT_GT(limit.poll_seconds, 0.0);
  EXPECT_LE(limit.poll_seconds * 500, 250);
}

TEST(WebMemoryLimit, AnOverrideIsDigitsWithinTheFloorAndTheCap) {
  EXPECT_EQ(parse_memory_limit_mib("256"), 256u);
  EXPECT_EQ(parse_memory_limit_mib("512"), 512u);
  EXPECT_EQ(parse_memory_limit_mib("2048"), 2048u);
  for (const char* bad : {"", "255", "2049", "0", "-512", "+512", " 512", "512 ", "512k", "0x200",
                          "99999999999999999999", "5.12e2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_memory_limit_mib(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace qvl::shell
