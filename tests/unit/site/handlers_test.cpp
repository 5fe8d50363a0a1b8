// The site view's handlers with a fake application and OS, and an injected monotonic clock.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "parsed.hpp"
#include "qvl/deployment.hpp"
#include "site/handlers.hpp"
#include "site/links.hpp"
#include "support/fake_app.hpp"
#include "support/fake_os.hpp"

namespace qvl::site {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeOs;
using testing::FakeWebView;
using testing::parsed;

// Join links for both servers, built from this build's deployment values.
const std::string join_main = "https://" + std::string(deployment::join_host) + "/join/" +
                              std::string(deployment::main_join_code);
const std::string join_second = "https://" + std::string(deployment::join_host) + "/join/" +
                                std::string(deployment::second_join_code);

class SiteHandlers : public ::testing::Test {
 protected:
  // Both debounces read the fixture's now_ through these lambdas, so one call to at() moves the
  // clock for launches and external opens together.
  SiteHandlers() : launches_([this] { return now_; }), opens_([this] { return now_; }) {
    bar_ = std::make_shared<FakeWebView>("bar");
    site_ = std::make_shared<FakeWebView>("site");
    app_.webviews["bar"] = bar_;
    app_.webviews["site"] = site_;
    os_.register_protocol();
  }

  // Times are offsets from start_, not steps: at(5s) after at(10s) moves the clock backwards.
  void at(MonotonicClock::duration since_start) { now_ = start_ + since_start; }
  bool navigate(const std::string& text) {
    // Returns the handler's verdict: true lets the view load the address, false cancels it.
    return on_site_navigation(app_, services_, parsed(text));
  }
  void new_window(const std::string& text) {
    on_site_new_window(app_, services_, parsed(text), shell::WindowFeatures{});
  }

  FakeApp app_;
  FakeOs os_;
  std::shared_ptr<FakeWebView> bar_, site_;
  const Instant start_ = Instant{} + 1000h;
  Instant now_ = start_;
  fivem::LaunchDebounce launches_;
  ExternalOpenDebounce opens_;
  // The handlers reach the OS and both debounces only through these pointers to the fixture's own
  // objects.
  SiteServices services_{&os_, &launches_, &opens_};
};

TEST_F(SiteHandlers, JoinLinkLaunchesAndIsCancelled) {
  // A join link is cancelled in the view and launched instead: one start with the connect URI of
  // the second server and one script sent to the bar view, with no external open and no site load.
  EXPECT_FALSE(navigate(join_second));
  ASSERT_EQ(os_.started.size(), 1u);
  EXPECT_EQ(os_.started[0].argument, fivem::connect_uri(fivem::ServerIndex::second));
  EXPECT_EQ(bar_->scripts.size(), 1u);
  EXPECT_TRUE(os_.open_attempts.empty());
  EXPECT_TRUE(site_->navigations.empty());
}

TEST_F(SiteHandlers, JoinLinksShareTheLaunchWindowAcrossBothHandlers) {
  // The launch window is shared by both handlers and lasts 3s. The navigation at 0 launches, the
  // new window at 2900ms is dropped, and the one at 3s launches again, so there are two start
  // attempts.
  EXPECT_FALSE(navigate(join_main));
  at(2900ms);
  new_window(join_second);
  at(3s);
  new_window(join_second);
  EXPECT_EQ(os_.start_attempts.size(), 2u);
  EXPECT_TRUE(os_.open_attempts.empty());
}

TEST_F(SiteHandlers, AllowedAddressesLoadAndOpenNothing) {
  for (const std::string& text :
       {community_home(), community_url("/rules"), std::string("about:blank"),
        "https://www." + std::string(deployment::chat_host) + "/login"}) {
    EXPECT_TRUE(navigate(text)) << text;
  }
  EXPECT_TRUE(os_.open_attempts.empty());
  EXPECT_TRUE(os_.start_attempts.empty());
}

TEST_F(SiteHandlers, RefusedWebAndMailLinksOpenOutsideOncePerWindow) {
  // Refused web and mail links open outside at most once per 1500ms, counted from the last
  // accepted open. Opens at 0, drop at 1499ms, open at 1500ms, drop at 2999ms (1499ms later), open
  // at 3000ms.
  const std::string http_home = "http://" + std::string(deployment::community_host) + "/";
  EXPECT_FALSE(navigate(http_home));
  EXPECT_EQ(os_.opened_urls, std::vector<std::string>{http_home});
  at(1499ms);
  EXPECT_FALSE(navigate("mailto:staff@example.org"));  // dropped; the window stays where it was
  at(1500ms);
  EXPECT_FALSE(navigate("mailto:staff@example.org"));
  at(2999ms);
  new_window("https://example.org/a");
  at(3000ms);
  new_window("https://example.org/b");
  EXPECT_EQ(os_.opened_urls, (std::vector<std::string>{http_home, "mailto:staff@example.org",
                                                       "https://example.org/b"}));
  EXPECT_TRUE(site_->navigations.empty());
}

TEST_F(SiteHandlers, OtherSchemesOpenNothingAndDoNotMoveTheWindow) {
  // None of these schemes is loaded, opened or launched, and none counts as an accepted open. The
  // clock never moves here, so the https link after them still opens.
  const char* refused[] = {"tel:+15550100",
                           "javascript:alert(1)",
                           "data:text/html,<script>alert(1)</script>",
                           "file:///etc/passwd",
                           "asset://localhost/index.html",
                           "ipc://localhost/play",
                           "blob:https://example.org/1",
                           "fivem://connect/203.0.113.99:30120",
                           "ftp://example.org/",
                           "about:config"};
  for (const char* text : refused) {
    EXPECT_FALSE(navigate(text)) << text;
    new_window(text);
  }
  EXPECT_TRUE(os_.open_attempts.empty());
  EXPECT_TRUE(os_.start_attempts.empty());
  EXPECT_TRUE(site_->navigations.empty());
  EXPECT_FALSE(navigate("https://example.org/"));
  EXPECT_EQ(os_.opened_urls, std::vector<std::string>{"https://example.org/"});
}

TEST_F(SiteHandlers, AFailedOpenStillCountsAsAccepted) {
  // The failed open at 0 still starts the window, so the second link at 1s is dropped. There is
  // one attempt and nothing successfully opened.
  os_.open_error = "no handler";
  EXPECT_FALSE(navigate("https://example.org/1"));
  os_.open_error.reset();
  at(1s);
  EXPECT_FALSE(navigate("https://example.org/2"));
  EXPECT_EQ(os_.open_attempts, std::vector<std::string>{"https://example.org/1"});
  EXPECT_TRUE(os_.opened_urls.empty());
}

TEST_F(SiteHandlers, AClockReadingBeforeTheLastOpenCountsAsNoTimePassed) {
  // At 5s the clock reads earlier than the open at 10s, which counts as no time passed, so that
  // link is dropped and the last open stays at 10s. At 11500ms exactly 1500ms has passed, so the
  // third link opens.
  at(10s);
  EXPECT_FALSE(navigate("https://example.org/1"));
  at(5s);
  EXPECT_FALSE(navigate("https://example.org/2"));
  at(11500ms);
  EXPECT_FALSE(navigate("https://example.org/3"));
  EXPECT_EQ(os_.opened_urls,
            (std::vector<std::string>{"https://example.org/1", "https://example.org/3"}));
}

TEST_F(SiteHandlers, NewWindowForAnAllowedAddressNavigatesTheSiteView) {
  // A new window for an allowed address loads in the site view instead of opening a window.
  new_window(community_url("/leaderboard"));
  new_window("about:blank");
  EXPECT_EQ(site_->navigations,
            (std::vector<std::string>{community_url("/leaderboard"), "about:blank"}));
  EXPECT_TRUE(os_.open_attempts.empty());
}

TEST_F(SiteHandlers, NewWindowWithoutASiteViewOrWithAFailingOneIsDropped) {
  // The failing view still records the attempt, and the error is swallowed. After the view is
  // removed, nothing reaches the old object and nothing is opened outside instead.
  site_->fail_calls = "gone";
  new_window(community_home());
  EXPECT_EQ(site_->navigations.size(), 1u);
  app_.webviews.erase("site");
  new_window(community_home());
  EXPECT_EQ(site_->navigations.size(), 1u);
  EXPECT_TRUE(os_.open_attempts.empty());
}

TEST_F(SiteHandlers, HostileAddressesNeverReachTheOpenerUnlessWebOrMail) {
  // 2 << 20 makes a 2 MiB path, which reaches the opener at full length. The clock then moves 2s,
  // past the 1500ms window, so the next link is accepted.
  const std::string long_path = "https://example.org/" + std::string(2 << 20, 'a');
  EXPECT_FALSE(navigate(long_path));
  ASSERT_EQ(os_.opened_urls.size(), 1u);
  EXPECT_EQ(os_.opened_urls[0].size(), long_path.size());
  at(2s);
  // Control characters and spaces reach the opener only percent-encoded.
  EXPECT_FALSE(navigate("https://example.org/a b\x01\x7f\"'<>`"));
  ASSERT_EQ(os_.opened_urls.size(), 2u);
  // Space, control bytes, quote, angle brackets and backtick are encoded, while the apostrophe
  // passes as it is.
  EXPECT_EQ(os_.opened_urls[1], "https://example.org/a%20b%01%7F%22'%3C%3E%60");
}

// The hooks hold the application and services and route to the same handlers: an allowed load
// returns true, a refused web link is opened outside, and a new window for an allowed page loads
// in the site view.
TEST(SiteHooks, HoldTheApplicationAndRouteToTheHandlers) {
  FakeApp app;
  FakeOs os;
  fivem::LaunchDebounce launches;
  ExternalOpenDebounce opens;
  auto site = std::make_shared<FakeWebView>("site");
  app.webviews["site"] = site;
  auto navigation = site_navigation_hook(app, {&os, &launches, &opens});
  auto new_window = site_new_window_hook(app, {&os, &launches, &opens});
  EXPECT_TRUE(navigation(parsed(community_home())));
  EXPECT_FALSE(navigation(parsed("https://example.org/")));
  new_window(parsed(community_url("/rules")), {});
  EXPECT_EQ(os.opened_urls, std::vector<std::string>{"https://example.org/"});
  EXPECT_EQ(site->navigations, std::vector<std::string>{community_url("/rules")});
}

}  // namespace
}  // namespace qvl::site
