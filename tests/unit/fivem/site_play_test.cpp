// The debounced, site-started launch and its report to the side bar's page hook.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fivem/fivem.hpp"
#include "support/fake_app.hpp"
#include "support/fake_os.hpp"

namespace qvl::fivem {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeOs;
using testing::FakeWebView;

// Expected hook text; the && guard means the page call runs only where window.qvlSitePlay is
// defined.
std::string hook(const char* server, const char* state) {
  return std::string("window.qvlSitePlay && window.qvlSitePlay('") + server + "', '" + state + "')";
}

// Runs play_server against a FakeApp holding the bar and site views, with a debounce whose clock
// reads now_, so each test sets the time by hand.
class SitePlay : public ::testing::Test {
 protected:
  SitePlay() : debounce_([this] { return now_; }) {
    bar_ = std::make_shared<FakeWebView>("bar");
    site_ = std::make_shared<FakeWebView>("site");
    app_.webviews["bar"] = bar_;
    app_.webviews["site"] = site_;
  }

  // Sets the clock to start_ plus since_start, then makes one site request; at(2900ms, ...) means
  // 2.9 s after the first request at 0s.
  void at(MonotonicClock::duration since_start, ServerIndex server) {
    now_ = start_ + since_start;
    play_server(app_, os_, server, debounce_);
  }

  FakeApp app_;
  FakeOs os_;
  std::shared_ptr<FakeWebView> bar_, site_;
  const Instant start_ = Instant{} + 1000h;
  Instant now_ = start_;
  // Declared last, so now_ and start_ are initialised before it; its clock lambda reads now_
  // through this on every call.
  LaunchDebounce debounce_;
};

// The second server is named kelmira in the hook; the state goes in verbatim between quotes.
TEST(PageHookScript, Texts) {
  EXPECT_EQ(page_hook_script(ServerIndex::main, "ok"),
            "window.qvlSitePlay && window.qvlSitePlay('main', 'ok')");
  EXPECT_EQ(page_hook_script(ServerIndex::second, "opened"),
            "window.qvlSitePlay && window.qvlSitePlay('kelmira', 'opened')");
  EXPECT_EQ(page_hook_script(ServerIndex::main, "missing"), hook("main", "missing"));
  EXPECT_EQ(page_hook_script(ServerIndex::second, "failed"), hook("kelmira", "failed"));
}

// Only fivem_missing maps to missing; every other error, including unknown text, becomes failed.
TEST(LaunchState, FromOutcome) {
  EXPECT_EQ(launch_state(LaunchOutcome(false)), "ok");
  EXPECT_EQ(launch_state(LaunchOutcome(true)), "opened");
  EXPECT_EQ(launch_state(LaunchOutcome(fail("fivem_missing"))), "missing");
  EXPECT_EQ(launch_state(LaunchOutcome(fail("launch_failed"))), "failed");
  EXPECT_EQ(launch_state(LaunchOutcome(fail("anything else"))), "failed");
}

TEST_F(SitePlay, FirstJoinLinkLaunchesAtOnce) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  ASSERT_EQ(os_.started.size(), 1u);
  EXPECT_EQ(os_.started[0].argument, connect_uri(ServerIndex::main));
  EXPECT_EQ(bar_->scripts, std::vector<std::string>{hook("main", "ok")});
  EXPECT_TRUE(site_->scripts.empty());
}

// The window is three seconds: 2.9 s after an accepted request is still inside it, so the second
// request neither starts nor reports.
TEST_F(SitePlay, SecondRequestWithinThreeSecondsIsIgnored) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  at(2900ms, ServerIndex::main);
  EXPECT_EQ(os_.start_attempts.size(), 1u);
  EXPECT_EQ(bar_->scripts.size(), 1u);
}

// At exactly 3 s the request is accepted, so the boundary is inclusive.
TEST_F(SitePlay, RequestThreeSecondsLaterLaunches) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  at(3000ms, ServerIndex::main);
  EXPECT_EQ(os_.start_attempts.size(), 2u);
  EXPECT_EQ(bar_->scripts, (std::vector<std::string>{hook("main", "ok"), hook("main", "ok")}));
}

// Trace: accepted at 0; 2 s dropped; 3 s is 3 s after 0, accepted; 5.9 s is 2.9 s after 3,
// dropped; 6 s accepted, three starts in all.
TEST_F(SitePlay, WindowIsMeasuredFromTheLastAcceptedRequest) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  at(2s, ServerIndex::main);      // ignored, does not move the window
  at(3s, ServerIndex::main);      // accepted
  at(5900ms, ServerIndex::main);  // ignored
  at(6s, ServerIndex::main);      // accepted
  EXPECT_EQ(os_.start_attempts.size(), 3u);
  EXPECT_EQ(bar_->scripts.size(), 3u);
}

// Trace: main accepted at 0; second at 1 s dropped; second at 4 s accepted; main at 5 s is 1 s
// after it, dropped.
TEST_F(SitePlay, BothServersShareTheWindow) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  at(1s, ServerIndex::second);
  at(4s, ServerIndex::second);
  at(5s, ServerIndex::main);
  ASSERT_EQ(os_.started.size(), 2u);
  EXPECT_EQ(os_.started[0].argument, connect_uri(ServerIndex::main));
  EXPECT_EQ(os_.started[1].argument, connect_uri(ServerIndex::second));
  EXPECT_EQ(bar_->scripts, (std::vector<std::string>{hook("main", "ok"), hook("kelmira", "ok")}));
}

// With nothing installed the failure still counts as accepted: the retry at 1 s is dropped and
// only one missing report is sent.
TEST_F(SitePlay, MissingIsReportedAndStillOpensTheWindow) {
  at(0s, ServerIndex::main);
  at(1s, ServerIndex::main);
  EXPECT_EQ(bar_->scripts, std::vector<std::string>{hook("main", "missing")});
}

// start_error is cleared before the retry, yet the retry inside the window is dropped, so a failed
// launch still holds the window.
TEST_F(SitePlay, FailedLaunchIsReportedAndStillOpensTheWindow) {
  os_.register_protocol();
  os_.start_error = "denied";
  at(0s, ServerIndex::second);
  os_.start_error.reset();
  at(2s, ServerIndex::second);
  EXPECT_EQ(os_.start_attempts.size(), 1u);
  EXPECT_EQ(bar_->scripts, std::vector<std::string>{hook("kelmira", "failed")});
}

TEST_F(SitePlay, SecondServerWithOnlyTheExeReportsOpened) {
  os_.env["LOCALAPPDATA"] = "C:\\L";
  os_.files.insert("C:\\L\\FiveM\\FiveM.exe");
  at(0s, ServerIndex::second);
  ASSERT_EQ(os_.started.size(), 1u);
  EXPECT_EQ(os_.started[0].argument, "C:\\L\\FiveM\\FiveM.exe");
  EXPECT_EQ(bar_->scripts, std::vector<std::string>{hook("kelmira", "opened")});
}

// Reports go only to the view labelled bar; without it the launch still runs and the site view is
// not used instead.
TEST_F(SitePlay, WithoutBarTheLaunchStillHappensAndNothingIsReported) {
  app_.webviews.erase("bar");
  os_.register_protocol();
  at(0s, ServerIndex::main);
  EXPECT_EQ(os_.started.size(), 1u);
  EXPECT_TRUE(bar_->scripts.empty());
  EXPECT_TRUE(site_->scripts.empty());
}

// A failing script evaluation on bar is swallowed: the script was still submitted once and the
// launch stands.
TEST_F(SitePlay, FailedEvaluationIsIgnored) {
  os_.register_protocol();
  bar_->fail_calls = "web process gone";
  at(0s, ServerIndex::main);
  EXPECT_EQ(os_.started.size(), 1u);
  EXPECT_EQ(bar_->scripts.size(), 1u);
}

// Trace: accepted at 10 s; 5 s reads earlier, treated as zero elapsed and dropped; 12.9 s is 2.9 s
// after 10, dropped; 13 s accepted.
TEST_F(SitePlay, ClockBeforeTheStoredInstantCountsAsNoTimePassed) {
  os_.register_protocol();
  at(10s, ServerIndex::main);
  at(5s, ServerIndex::main);  // reading lies before the stored instant: ignored
  at(12900ms, ServerIndex::main);
  at(13s, ServerIndex::main);
  EXPECT_EQ(os_.start_attempts.size(), 2u);
}

// play neither consults nor sets the debounce: both calls start, and the site request at 3 s is
// accepted because the stored instant is still 0. Only site requests write to bar, hence two
// scripts.
TEST_F(SitePlay, PlayCommandIsNotHeldBackAndDoesNotMoveTheWindow) {
  os_.register_protocol();
  at(0s, ServerIndex::main);
  now_ = start_ + 1s;
  ASSERT_TRUE(play(os_, "bar").ok());
  now_ = start_ + 2s;
  ASSERT_TRUE(play(os_, "bar").ok());
  at(3s, ServerIndex::main);
  EXPECT_EQ(os_.start_attempts.size(), 4u);
  EXPECT_EQ(bar_->scripts.size(), 2u);
}

// With the clock fixed, 8000 concurrent try_accept calls must yield exactly one acceptance, so the
// check of the stored instant and its update have to act as one step.
TEST(LaunchDebounce, OneOfManySimultaneousRequestsIsAccepted) {
  const Instant fixed = Instant{} + 5h;
  LaunchDebounce debounce([fixed] { return fixed; });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        if (debounce.try_accept()) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
}  // namespace qvl::fivem
