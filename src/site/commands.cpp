#include "site/commands.hpp"

#include "base/caller.hpp"
#include "qvl/deployment.hpp"
#include "site/links.hpp"

namespace qvl::site {
namespace {

shell::CommandReply done(const Status& status) {
  if (!status) return fail(status.error());
  return shell::Json(nullptr);
}

// The cheap textual tests before the parser sees the path.
bool is_acceptable_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path != "/" && path.starts_with("//")) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  return path.size() <= max_path_bytes;
}

// The page's own history first; the view makes the step itself should the page be stuck.
shell::CommandReply step_history(shell::App& app, std::string_view caller, const char* script,
                                 shell::HistoryStep step) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  auto site = site_webview(app);
  if (!site) return fail(site.error());
  return done((*site)->step_history(script, step));
}

}  // namespace

Result<std::shared_ptr<shell::WebView>> site_webview(shell::App& app) {
  auto site = app.webview("site");
  if (!site) return fail("site_missing");
  return site;
}

shell::CommandReply site_go(shell::App& app, std::string_view caller, std::string_view path) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  if (!is_acceptable_path(path)) return fail("bad_path");
  // The parser drops tabs and newlines, so "/\t/host" resolves to another host: the host test
  // after resolving, not the text test before it, is what keeps the view on the community site.
  auto target = url::parse(path, &community_home_url());
  if (!target || !is_site_host(*target)) return fail("bad_path");
  auto site = site_webview(app);
  if (!site) return fail(site.error());
  return done((*site)->navigate(*target));
}

shell::CommandReply site_back(shell::App& app, std::string_view caller) {
  return step_history(app, caller, "history.back()", shell::HistoryStep::back);
}

shell::CommandReply site_forward(shell::App& app, std::string_view caller) {
  return step_history(app, caller, "history.forward()", shell::HistoryStep::forward);
}

shell::CommandReply site_reload(shell::App& app, std::string_view caller) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  auto site = site_webview(app);
  if (!site) return fail(site.error());
  auto current = (*site)->url();
  if (current && current->scheme == "https" && is_allowed_in_site(*current))
    return done((*site)->reload());
  return done((*site)->navigate(community_home_url()));
}

shell::CommandReply site_path(shell::App& app, std::string_view caller) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  auto site = site_webview(app);
  if (!site) return fail(site.error());
  auto current = (*site)->url();
  // An unreadable address is no error here: the side bar then marks nothing.
  if (current && is_site_host(*current)) return shell::Json(current->path);
  return shell::Json("");
}

shell::CommandReply open_discord(os::OsServices& os, std::string_view caller) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  return done(os.open_with_default_handler(deployment::chat_invite));
}

}  // namespace qvl::site
