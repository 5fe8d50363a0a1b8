#include "shell/memory_limit.hpp"

#include <gtest/gtest.h>

namespace qvl::shell {
namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;

TEST(WebMemoryLimit, AQuarterOfTheMachineBetweenTheFloorAndTwoGibibytes) {
  struct Case {
    std::uint64_t physical;
    std::uint32_t ceiling_mib;
  };
  const Case cases[] = {
      {0, 2048},                   // unknown: the cap
      {512 * mib, 384},            // a tiny machine still gets the floor
      {1 * gib, 384},              //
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
    EXPECT_EQ(web_memory_ceiling_mib(c.physical), c.ceiling_mib);
  }
}

TEST(WebMemoryLimit, EndedAFifthBelowTheCeilingAfterGivingMemoryBack) {
  struct Case {
    std::uint32_t ceiling_mib;
    std::uint32_t limit_mib;
  };
  for (const auto& c : {Case{2048, 1639}, Case{1024, 820}, Case{512, 410}, Case{384, 308}}) {
    const auto limit = web_memory_limit(c.ceiling_mib);
    EXPECT_EQ(limit.limit_mib, c.limit_mib) << c.ceiling_mib;
  }
  const auto limit = web_memory_limit(2048);
  // What a page growing by 400 MB/s adds in the second before the engine sees it still fits
  // under a 2 GiB ceiling.
  EXPECT_GE((2048 - limit.limit_mib) * mib, 400'000'000u);
  // The engine takes thresholds only in this order; the process ends at the limit itself.
  EXPECT_GT(limit.conservative, 0.0);
  EXPECT_LT(limit.conservative, limit.strict);
  EXPECT_LT(limit.strict, limit.kill);
  EXPECT_EQ(limit.kill, 1.0);
  EXPECT_GT(limit.poll_seconds, 0.0);
  EXPECT_LE(limit.poll_seconds, 1.0);
}

TEST(WebMemoryLimit, AnOverrideIsDigitsWithinTheFloorAndTheCap) {
  EXPECT_EQ(parse_memory_ceiling_mib("384"), 384u);
  EXPECT_EQ(parse_memory_ceiling_mib("512"), 512u);
  EXPECT_EQ(parse_memory_ceiling_mib("2048"), 2048u);
  for (const char* bad : {"", "383", "2049", "0", "-512", "+512", " 512", "512 ", "512k", "0x200",
                          "99999999999999999999", "5.12e2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_memory_ceiling_mib(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace qvl::shell
