#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

namespace qvl::shell {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
  PageRecovery::Clock clock() {
    return [this] { return now; };
  }
};

TEST(PageRecovery, AMoveIsStuckWhenNoLoadStartedAndNoAnswerCameWithinThreeSeconds) {
  struct Case {
    const char* what;
    void (*after_move)(PageRecovery&, unsigned probe);
    std::chrono::milliseconds later;
    bool stuck;
  };
  const Case cases[] = {
      {"nothing within 2.999 s", [](PageRecovery&, unsigned) {}, 2999ms, false},
      {"nothing within 3 s", [](PageRecovery&, unsigned) {}, 3000ms, true},
      {"nothing for a minute", [](PageRecovery&, unsigned) {}, 60s, true},
      {"a load started", [](PageRecovery& r, unsigned) { r.load_started(); }, 3000ms, false},
      // A move within the page (its own fragment, a step within the document) starts no load:
      // the page's process answering is what shows it is not stuck.
      {"the process answered", [](PageRecovery& r, unsigned p) { r.probe_answered(p); }, 3000ms,
       false},
      {"an answer to an older question",
       [](PageRecovery& r, unsigned p) { r.probe_answered(p - 1); }, 3000ms, true},
      {"an answer to no question yet", [](PageRecovery& r, unsigned p) { r.probe_answered(p + 1); },
       3000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock t;
    PageRecovery recovery(t.clock());
    const unsigned first = recovery.move_asked();
    recovery.probe_answered(first);  // the move before was answered; this one is what counts
    t.now += 1s;
    const unsigned probe = recovery.move_asked();
    EXPECT_NE(probe, first);
    c.after_move(recovery, probe);
    t.now += c.later;
    EXPECT_EQ(recovery.take_stuck(), c.stuck);
  }
}

TEST(PageRecovery, OneVerdictPerMoveAndNoneWithoutOne) {
  FakeClock t;
  PageRecovery recovery(t.clock());
  t.now += 10s;
  EXPECT_FALSE(recovery.take_stuck()) << "no move asked";
  recovery.move_asked();
  t.now += 2s;
  EXPECT_FALSE(recovery.take_stuck()) << "too early";
  t.now += 1s;
  EXPECT_TRUE(recovery.take_stuck());
  t.now += 3s;
  EXPECT_FALSE(recovery.take_stuck()) << "the move was made again already";
  // A later move restarts the wait.
  recovery.move_asked();
  t.now += 2s;
  recovery.move_asked();
  t.now += 2s;
  EXPECT_FALSE(recovery.take_stuck()) << "2 s after the last move";
  t.now += 1s;
  EXPECT_TRUE(recovery.take_stuck());
  // A clock that went back says nothing.
  recovery.move_asked();
  t.now -= 10s;
  EXPECT_FALSE(recovery.take_stuck());
}

TEST(PageRecovery, TheProcessTheWatchEndedComesBackByTheMoveAloneAndLeavesTheReloadBudget) {
  FakeClock t;
  PageRecovery recovery(t.clock());
  ReloadBudget budget(t.clock());
  recovery.move_asked();
  t.now += 3s;
  ASSERT_TRUE(recovery.take_stuck());
  EXPECT_FALSE(recovery.reload_after_ending(budget)) << "the move made again loads the view";
  // Crashes afterwards within the minute get the whole budget.
  for (std::size_t i = 0; i < ReloadBudget::default_reloads; ++i)
    EXPECT_TRUE(recovery.reload_after_ending(budget)) << "crash " << i;
  EXPECT_FALSE(recovery.reload_after_ending(budget)) << "the budget is spent";
  // A second ending by the watch is recognised too, though the budget is spent.
  recovery.move_asked();
  t.now += 3s;
  ASSERT_TRUE(recovery.take_stuck());
  EXPECT_FALSE(recovery.reload_after_ending(budget));
  t.now += 60s;
  EXPECT_TRUE(recovery.reload_after_ending(budget)) << "a crash a minute later";
}

TEST(PageRecovery, AMoveThatWasNotStuckLeavesTheNextEndingACrash) {
  FakeClock t;
  PageRecovery recovery(t.clock());
  ReloadBudget budget(t.clock(), 1);
  const unsigned probe = recovery.move_asked();
  recovery.probe_answered(probe);
  t.now += 3s;
  ASSERT_FALSE(recovery.take_stuck());
  EXPECT_TRUE(recovery.reload_after_ending(budget));
  EXPECT_FALSE(recovery.reload_after_ending(budget));
}

}  // namespace
}  // namespace qvl::shell
