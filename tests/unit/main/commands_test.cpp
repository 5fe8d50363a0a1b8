/*
 * Checks the command layer: the generated permission set, how dispatch_command answers requests
 * from each web view, and the generated configuration values. The fixture builds the app context
 * from the generated page files and wraps it in a FakeApp; dispatch() fills an InvokeRequest as
 * the bridge would and captures any reply given before dispatch_command returns. A request is
 * either handled, with a reply at once or later from a task, or returned unhandled with no reply.
 */
#include "main/commands.hpp"

#include <gtest/gtest.h>

#include "main/config.hpp"
#include "qvl/page_files.hpp"
#include "status/server_status.hpp"
#include "support/fake_app.hpp"
#include "support/fake_os.hpp"

namespace qvl {
namespace {

class Commands : public ::testing::Test {
 protected:
  // context_ is declared before app_, which holds its address, so it is built first.
  shell::AppContext context_ = generated_context(shell::AssetProvider(generated::page_files()));
  testing::FakeApp app_{&context_};
  testing::FakeOs os_;

  // Runs one request as the bridge hands it over; the reply, if any came before it returned.
  std::pair<bool, std::optional<shell::CommandReply>> dispatch(std::string command,
                                                               std::string caller = "bar",
                                                               shell::Json args = {}) {
    std::optional<shell::CommandReply> reply;
    shell::InvokeRequest request;
    request.command = std::move(command);
    // Null args become an empty object, so every command sees an object even when the test passes
    // none.
    request.args = args.is_null() ? shell::Json::object() : std::move(args);
    request.webview_label = std::move(caller);
    request.window_label = "main";
    request.app = &app_;
    request.responder = shell::Responder([&](shell::CommandReply r) { reply = std::move(r); });
    // handled is false when the name is not one of these commands; reply then stays empty.
    bool handled = dispatch_command(request, {&os_, nullptr});
    return {handled, std::move(reply)};
  }
};

// Only the local view labelled exactly bar in window main is granted; any other label, case,
// window or a remote origin fails for every command name. Names outside command_names, near-misses
// and plugin commands resolve to nothing even for bar.
TEST_F(Commands, PermissionSetGrantsTheThirteenToTheLocalBarOnly) {
  const auto& set = context_.permissions;
  EXPECT_TRUE(set.has_app_manifest);
  EXPECT_TRUE(set.denied.empty());
  EXPECT_EQ(set.allowed.size(), 13u);
  ASSERT_EQ(set.manifests.size(), 13u);
  EXPECT_EQ(set.manifests[0].name, "__app-acl__");
  EXPECT_EQ(set.manifests[0].permissions.size(), 26u);
  EXPECT_EQ(set.manifests[0].permissions[0].identifier, "allow-app-version");
  EXPECT_EQ(set.manifests[0].permissions[11].identifier, "deny-open-fivem-download");

  struct Caller {
    const char* window;
    const char* view;
    bool local;
    bool granted;
  } callers[] = {
      {"main", "bar", true, true},  {"main", "Bar", true, false},  {"main", "bars", true, false},
      {"main", "ba", true, false},  {"main", "site", true, false}, {"main", "main", true, false},
      {"bar", "site", true, false}, {"main", "bar", false, false},
  };
  for (std::string_view command : command_names) {
    for (const auto& c : callers) {
      // Remote callers carry an https origin; local ones an empty one.
      shell::Caller caller{c.window, c.view, c.local, c.local ? "" : "https://quenvale.example/"};
      EXPECT_EQ(shell::resolve_command(set, command, caller).has_value(), c.granted)
          << command << " from " << c.view << (c.local ? " local" : " remote");
    }
  }
  shell::Caller bar{"main", "bar", true, ""};
  for (const char* other : {"Play", "play ", "", "plugin:updater|check", "plugin:opener|open_url",
                            "plugin:event|listen", "plugin:window|close", "app-version"})
    EXPECT_FALSE(shell::resolve_command(set, other, bar)) << other;
}

// The reply is JSON, so the dump includes quotes. Refused callers still count as handled and are
// answered with forbidden.
TEST_F(Commands, AppVersionAnswersThePackageVersion) {
  auto [handled, reply] = dispatch("app_version");
  EXPECT_TRUE(handled);
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value().dump(), "\"0.1.2\"");

  for (const char* caller : {"site", "Bar", "bar ", "", "main"}) {
    auto [handled_other, refused] = dispatch("app_version", caller);
    EXPECT_TRUE(handled_other);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error(), "forbidden") << caller;
  }
}

// Near-misses and unknown names return false with no reply, leaving them to the shell.
TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"Play", "play ", "apps", "plugin:updater|check"}) {
    auto [handled, reply] = dispatch(name);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(reply) << name;
  }
}

// server_status replies only when the app's queued work is drained; from the site view the answer
// is forbidden and the tray gets no tooltip.
TEST_F(Commands, ServerStatusRunsAsATaskAndChecksItsCaller) {
  app_.manage<status::StatusState>(*status::make_status_state("0.1.2"));
  auto tray = std::make_shared<testing::FakeTray>("qvl");
  app_.trays["qvl"] = tray;
  std::optional<shell::CommandReply> later;
  shell::InvokeRequest request;
  request.command = "server_status";
  request.args = shell::Json::object();
  request.webview_label = "site";
  request.app = &app_;
  request.responder = shell::Responder([&](shell::CommandReply r) { later = std::move(r); });
  ASSERT_TRUE(dispatch_command(request, {&os_, nullptr}));
  EXPECT_FALSE(later);  // handed to a task; nothing answered yet
  app_.drain();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->error(), "forbidden");
  EXPECT_TRUE(tray->tooltips.empty());
}

// Every site command replies before dispatch returns. site_path reports the site view's current
// path; site_go navigates the site view to community_url of the given path; across these calls
// exactly one URL is opened through the OS.
TEST_F(Commands, SiteCommandsAreAnsweredAtOnce) {
  auto site = std::make_shared<testing::FakeWebView>("site");
  site->current = *url::parse(community_url("/rules"));
  app_.webviews["site"] = site;
  for (const char* name : {"site_back", "site_forward", "site_reload", "open_discord"}) {
    auto [handled, reply] = dispatch(name);
    EXPECT_TRUE(handled) << name;
    ASSERT_TRUE(reply && reply->ok()) << name;
    EXPECT_EQ(reply->value(), nullptr) << name;
  }
  auto [handled, path] = dispatch("site_path");
  ASSERT_TRUE(handled && path && path->ok());
  EXPECT_EQ(path->value(), "/rules");
  auto [go_handled, go] = dispatch("site_go", "bar", {{"path", "/gangs"}});
  ASSERT_TRUE(go_handled && go && go->ok());
  EXPECT_EQ(site->navigations.back(), community_url("/gangs"));
  EXPECT_EQ(os_.opened_urls.size(), 1u);
}

// Arguments are checked before the caller: from site, a missing or non-string path gives an
// invalid args error, while a well-typed path reaches the later check and gets forbidden.
TEST_F(Commands, SiteGoReadsItsPathBeforeTheCallerCheck) {
  auto [missing_handled, missing] = dispatch("site_go", "site");
  ASSERT_TRUE(missing_handled && missing);
  EXPECT_EQ(missing->error(),
            "invalid args `path` for command `site_go`: command site_go missing required key path");
  auto [number_handled, number] = dispatch("site_go", "site", {{"path", 5}});
  ASSERT_TRUE(number_handled && number);
  EXPECT_TRUE(number->error().starts_with("invalid args `path` for command `site_go`: "))
      << number->error();
  auto [bad_handled, bad] = dispatch("site_go", "site", {{"path", "//x"}});
  ASSERT_TRUE(bad_handled && bad);
  EXPECT_EQ(bad->error(), "forbidden");
}

// Keys a command does not read are ignored, whatever their type.
TEST_F(Commands, UnrelatedArgumentsChangeNothing) {
  auto [handled, reply] = dispatch("app_version", "bar", {{"path", 5}, {"x", {1, 2}}});
  EXPECT_TRUE(handled);
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value(), "0.1.2");
}

// Pins the generated values; the icon's pixel buffer must hold width times height times 4 bytes,
// four per pixel.
TEST_F(Commands, ConfigurationValues) {
  EXPECT_EQ(context_.config.content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src ipc: http://ipc.localhost; frame-src 'none'; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(context_.config.identifier, "com.quenvale.launcher");
  EXPECT_EQ(context_.package.name, "QVL Launcher");
  EXPECT_EQ(context_.package.package_name, "qvl-launcher");
  EXPECT_EQ(context_.package.description, "Quenvale PC launcher");
  const auto& updater = context_.config.plugins["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["endpoints"][0], community_url("/launcher/latest.json"));
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"], shell::Json({{"installMode", "passive"}}));
  ASSERT_EQ(context_.global_scripts.size(), 3u);
  ASSERT_TRUE(context_.window_icon);
  EXPECT_EQ(context_.window_icon->pixels.size(),
            std::size_t{context_.window_icon->width} * context_.window_icon->height * 4);
}

}  // namespace
}  // namespace qvl
