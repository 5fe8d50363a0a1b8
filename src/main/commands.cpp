#include "main/commands.hpp"

#include "fivem/fivem.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "site/commands.hpp"
#include "status/server_status.hpp"
#include "update/commands.hpp"

namespace qvl {

shell::CommandReply app_version(const shell::App& app, std::string_view caller) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  return shell::Json(app.context().package.version.text());
}

bool dispatch_command(shell::InvokeRequest& request, const LauncherServices& services) {
  const std::string& name = request.command;
  auto& responder = request.responder;
  const std::string_view caller = request.webview_label;

  if (name == "app_version") {
    responder.reply(app_version(*request.app, caller));
  } else if (name == "play") {
    responder.reply(fivem::play(*services.os, caller));
  } else if (name == "fivem_state") {
    responder.reply(fivem::fivem_state(*services.os, caller));
  } else if (name == "open_fivem_download") {
    responder.reply(fivem::open_fivem_download(*services.os, caller));
  } else if (name == "server_status") {
    // Network waits belong on a worker; the reply finds its way back on its own.
    shell::App& app = *request.app;
    app.spawn([request = std::move(request)]() mutable {
      auto cache = request.app->state<status::StatusState>();
      if (!cache) return request.responder.reply(fail("unreachable"));
      request.responder.reply(status::server_status(*request.app, request.webview_label, *cache));
    });
  } else if (name == "site_go") {
    // The argument is read before the command runs: a bad one never reaches the caller check.
    if (auto path = shell::read_string_arg(request, "path"))
      responder.reply(site::site_go(*request.app, caller, *path));
    else
      responder.reply(fail(path.error()));
  } else if (name == "site_back") {
    responder.reply(site::site_back(*request.app, caller));
  } else if (name == "site_forward") {
    responder.reply(site::site_forward(*request.app, caller));
  } else if (name == "site_reload") {
    responder.reply(site::site_reload(*request.app, caller));
  } else if (name == "site_path") {
    responder.reply(site::site_path(*request.app, caller));
  } else if (name == "open_discord") {
    responder.reply(site::open_discord(*services.os, caller));
  } else if (name == "check_update") {
    // Self-update: both commands wait on the network, so they run as tasks.
    update::spawn_check_update(request);
  } else if (name == "install_update") {
    update::spawn_install_update(request);
  } else {
    // Commands whose subsystems are not part of this build are left to the shell's answer.
    return false;
  }
  return true;
}

}  // namespace qvl
