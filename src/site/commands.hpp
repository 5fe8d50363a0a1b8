#pragma once
// The side bar's commands that steer the site view, and the chat invite. `caller` is the label of
// the web view that asked; every command checks it first.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "os/services.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace qvl::site {

inline constexpr std::size_t max_path_bytes = 256;

// The web view labelled "site", or "site_missing".
Result<std::shared_ptr<shell::WebView>> site_webview(shell::App& app);

shell::CommandReply site_go(shell::App& app, std::string_view caller, std::string_view path);
shell::CommandReply site_back(shell::App& app, std::string_view caller);
shell::CommandReply site_forward(shell::App& app, std::string_view caller);
shell::CommandReply site_reload(shell::App& app, std::string_view caller);
shell::CommandReply site_path(shell::App& app, std::string_view caller);
shell::CommandReply open_discord(os::OsServices& os, std::string_view caller);

}  // namespace qvl::site
