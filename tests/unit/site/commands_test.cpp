// The site commands against a fake application: what they refuse, in which order, and what they
// ask of the site view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed.hpp"
#include "qvl/deployment.hpp"
#include "site/commands.hpp"
#include "site/links.hpp"
#include "support/fake_app.hpp"
#include "support/fake_os.hpp"

namespace qvl::site {
namespace {

using testing::FakeApp;
using testing::FakeOs;
using testing::FakeWebView;
using testing::parsed;

// Collapses a reply to its error text, or to an empty string when it succeeded, so each check
// compares one string whatever the outcome.
std::string error_of(const shell::CommandReply& reply) {
  return reply ? "" : reply.error();
}

class SiteCommands : public ::testing::Test {
 protected:
  // Each test starts with a view named "site" registered with the fake application and already
  // showing the community home, so back, reload and path have an allowed page to work from.
  SiteCommands() {
    site_ = std::make_shared<FakeWebView>("site");
    site_->current = community_home_url();
    app_.webviews["site"] = site_;
  }
  FakeApp app_;
  FakeOs os_;
  std::shared_ptr<FakeWebView> site_;
};

struct GoCase {
  std::string path;
  std::string loads;  // empty: answers "bad_path"
};

TEST_F(SiteCommands, SiteGoPaths) {
  // The path is one slash plus 255 letters, 256 bytes in all, and it loads unchanged; the next
  // case adds one byte and must be refused, which pins the limit at exactly 256 bytes.
  const std::string path256 = "/" + std::string(255, 'a');
  const std::string other = "evil.example";
  const std::string community(deployment::community_host);
  const std::string chat(deployment::chat_host);
  // Accepted paths are resolved before loading: "/a/../../../rules" cannot climb above the root
  // and lands on "/rules", "%2e%2e" counts as a dot segment, and UTF-8 and spaces come out
  // percent-encoded. Refused inputs include empty, relative and space-led paths, protocol-relative
  // and backslash forms, and tabs or newlines that the parser would strip to turn "/\t/host" into
  // "//host".
  const GoCase cases[] = {
      {"/", community_home()},
      {"/applications", community_url("/applications")},
      {"/a/../../../rules", community_url("/rules")},
      {"/profile?user=ana#top", community_url("/profile?user=ana#top")},
      {"/%2e%2e/rules", community_url("/rules")},
      {"/caf\xC3\xA9 x", community_url("/caf%C3%A9%20x")},
      {path256, community_url(path256)},
      {path256 + "a", ""},
      {"", ""},
      {"rules", ""},
      {" /rules", ""},
      {"//" + other + "/", ""},
      // Resolves onto the community itself: refused by the text test, not the host test.
      {"//" + community + "/rules", ""},
      {"\\\\" + other + "/", ""},
      {"/rules\\x", ""},
      {"/\t/" + other, ""},
      {"/\n/" + other, ""},
      {"/\t\t/" + other + "/rules", ""},
      // Resolves to a page the site view may show, but on no community host.
      {"/\t/" + chat + "/login", ""},
      {"https://" + other + "/", ""},
  };
  // Clearing the recorded navigations per case means a refusal is checked against its own call
  // only, not against loads left by earlier cases.
  for (const auto& c : cases) {
    site_->navigations.clear();
    auto reply = site_go(app_, "bar", c.path);
    if (c.loads.empty()) {
      EXPECT_EQ(error_of(reply), "bad_path") << c.path;
      EXPECT_TRUE(site_->navigations.empty()) << c.path;
    } else {
      // A success carries a null value and exactly one navigation, to the resolved address rather
      // than the raw text.
      ASSERT_TRUE(reply) << c.path << ": " << reply.error();
      EXPECT_EQ(*reply, nullptr);
      EXPECT_EQ(site_->navigations, std::vector<std::string>{c.loads}) << c.path;
    }
  }
}

// The caller is checked first: "site" with an empty path answers forbidden, not bad_path, and
// "Bar" shows the name match is case-sensitive. Once the view is gone, "//x" still answers
// bad_path, so the path is checked before the view is looked up.
TEST_F(SiteCommands, TheCallerComesFirstThenThePathThenTheView) {
  EXPECT_EQ(error_of(site_go(app_, "site", "")), "forbidden");
  EXPECT_EQ(error_of(site_go(app_, "Bar", "/rules")), "forbidden");
  app_.webviews.erase("site");
  EXPECT_EQ(error_of(site_go(app_, "bar", "//x")), "bad_path");
  EXPECT_EQ(error_of(site_go(app_, "bar", "/rules")), "site_missing");
  EXPECT_EQ(error_of(site_back(app_, "bar")), "site_missing");
  EXPECT_EQ(error_of(site_forward(app_, "bar")), "site_missing");
  EXPECT_EQ(error_of(site_reload(app_, "bar")), "site_missing");
  EXPECT_EQ(error_of(site_path(app_, "bar")), "site_missing");
  // Every caller except exactly "bar" is forbidden for every command, including the empty name and
  // "bar" with a trailing space, and a forbidden open_discord never reaches the OS opener.
  for (const char* caller : {"site", "main", "", "bar "}) {
    EXPECT_EQ(error_of(site_back(app_, caller)), "forbidden");
    EXPECT_EQ(error_of(site_forward(app_, caller)), "forbidden");
    EXPECT_EQ(error_of(site_reload(app_, caller)), "forbidden");
    EXPECT_EQ(error_of(site_path(app_, caller)), "forbidden");
    EXPECT_EQ(error_of(open_discord(os_, caller)), "forbidden");
  }
  EXPECT_TRUE(os_.open_attempts.empty());
}

TEST_F(SiteCommands, ShellErrorsPassThrough) {
  // The view's failure text comes back unchanged as the command's error, and the opener's failure
  // text does the same for open_discord.
  site_->fail_calls = "cannot deliver";
  EXPECT_EQ(error_of(site_go(app_, "bar", "/rules")), "cannot deliver");
  EXPECT_EQ(error_of(site_back(app_, "bar")), "cannot deliver");
  EXPECT_EQ(error_of(site_reload(app_, "bar")), "cannot deliver");
  os_.open_error = "no handler";
  EXPECT_EQ(error_of(open_discord(os_, "bar")), "no handler");
}

TEST_F(SiteCommands, BackAndForwardAskTheHistory) {
  // Each call records exactly one page script and one view history step, and neither adds a
  // navigation.
  ASSERT_TRUE(site_back(app_, "bar"));
  ASSERT_TRUE(site_forward(app_, "bar"));
  // The page's own history first; the view's step only should the page be stuck.
  EXPECT_EQ(site_->scripts, (std::vector<std::string>{"history.back()", "history.forward()"}));
  EXPECT_EQ(site_->history_steps, (std::vector<shell::HistoryStep>{shell::HistoryStep::back,
                                                                   shell::HistoryStep::forward}));
  EXPECT_TRUE(site_->navigations.empty());
}

struct ViewCase {
  std::optional<std::string> showing;  // none: the address cannot be read
  std::string path;                    // site_path's answer
  bool reloads;                        // else site_reload goes home
};

// The path answer is the path alone, without query or fragment, with percent-encoding kept, and
// only for community hosts. Reload keeps the current page for community pages and for the chat
// login page. For anything else, including plain http, the chat's other pages and an unreadable
// address, it loads the community home instead.
TEST_F(SiteCommands, PathAndReloadFollowWhatTheViewShows) {
  const std::string www = "https://www." + std::string(deployment::community_host);
  const std::string chat = "https://" + std::string(deployment::chat_host);
  const ViewCase cases[] = {
      {community_url("/rules"), "/rules", true},
      {www + "/profile?user=ana#x", "/profile", true},
      {community_url("/caf%C3%A9"), "/caf%C3%A9", true},
      {"about:blank", "", false},
      {chat + "/login", "", true},
      {chat + "/channels/1", "", false},
      {"http://" + std::string(deployment::community_host) + "/rules", "", false},
      {"https://example.org/rules", "", false},
      {std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    // An absent address stands for a view whose current address cannot be read.
    site_->current = c.showing ? std::optional(parsed(*c.showing)) : std::nullopt;
    site_->navigations.clear();
    // The reload counter and the navigations are reset per case, so the expected 1 or 0 and the
    // single home load belong to this case alone.
    site_->reloads = 0;
    const std::string label = c.showing.value_or("(unreadable)");
    auto path = site_path(app_, "bar");
    ASSERT_TRUE(path) << label;
    EXPECT_EQ(*path, c.path) << label;
    ASSERT_TRUE(site_reload(app_, "bar")) << label;
    EXPECT_EQ(site_->reloads, c.reloads ? 1 : 0) << label;
    EXPECT_EQ(site_->navigations,
              c.reloads ? std::vector<std::string>{} : std::vector<std::string>{community_home()})
        << label;
  }
}

// open_discord has no debounce: two back-to-back calls open the invite twice.
TEST_F(SiteCommands, OpenDiscordOpensTheInviteEveryTime) {
  ASSERT_TRUE(open_discord(os_, "bar"));
  ASSERT_TRUE(open_discord(os_, "bar"));
  const std::string invite(deployment::chat_invite);
  EXPECT_EQ(os_.opened_urls, (std::vector<std::string>{invite, invite}));
}

}  // namespace
}  // namespace qvl::site
