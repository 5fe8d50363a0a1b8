#include "shell/reload_budget.hpp"

#include <gtest/gtest.h>

namespace qvl::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, AFewReloadsAMinuteThenNoneUntilTheOldestIsAMinuteOld) {
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  ReloadBudget budget([&] { return now; });
  EXPECT_TRUE(budget.take());
  now += 10s;
  EXPECT_TRUE(budget.take());
  EXPECT_TRUE(budget.take());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.take());  // refused ones do not count
  now += 49s;                                               // 59 s after the first
  EXPECT_FALSE(budget.take());
  now += 1s;  // the first is a minute old
  EXPECT_TRUE(budget.take());
  EXPECT_FALSE(budget.take());
  now += 10s;  // the two at +10 s are a minute old
  EXPECT_TRUE(budget.take());
  EXPECT_TRUE(budget.take());
  EXPECT_FALSE(budget.take());
}

}  // namespace
}  // namespace qvl::shell
