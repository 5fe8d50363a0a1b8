/*
 * Backs the two update commands. updater_service registers an UpdaterRegistration as managed state
 * when the app is set up. The spawn_ handlers move the request into a task, look up PendingUpdate
 * and call check_update or install_update. Check stores what it finds in PendingUpdate under its
 * mutex. Install takes the release out, marks an install as running, downloads while reporting
 * progress on a channel, verifies, runs the installer and asks for a restart.
 */
#include "update/commands.hpp"

#include "base/caller.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"

namespace qvl::update {
namespace {

class UpdaterService final : public shell::Extension {
 public:
  explicit UpdaterService(std::shared_ptr<const ServiceEnvironment> environment)
      : environment_(std::move(environment)) {}

  // Takes plugins["updater"] as the settings. When plugins is not an object or has no such key, an
  // empty object is read instead, and any error from read_updater_settings fails setup with the
  // prefix "updater: ".
  Status setup(shell::App& app) override {
    const auto& plugins = app.context().config.plugins;
    const auto found = plugins.is_object() ? plugins.find("updater") : plugins.end();
    auto settings = read_updater_settings(found != plugins.end() ? *found : shell::Json::object());
    if (!settings) return fail("updater: " + settings.error());
    app.manage(std::make_shared<UpdaterRegistration>(
        UpdaterRegistration{std::move(*settings), environment_}));
    return {};
  }

 private:
  std::shared_ptr<const ServiceEnvironment> environment_;
};

// The error text a command replies with when PendingUpdate was never registered with the app.
std::string unmanaged(std::string_view command, std::string_view type) {
  return "state not managed for field `pending` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command (" + std::string(type) + ")";
}

}  // namespace

shell::Json UpdateInfo::to_json() const {
  shell::Json reply = shell::Json::object();
  reply["version"] = version;
  // Absent notes become JSON null rather than a missing key.
  reply["notes"] = notes ? shell::Json(*notes) : shell::Json(nullptr);
  return reply;
}

shell::Json InstallEvent::to_json() const {
  shell::Json message = shell::Json::object();
  // started gives {"event":"started","data":{"total":n or null}}, chunk gives
  // {"event":"chunk","data":{"len":n}}, and finished carries no data.
  switch (kind) {
    case Kind::started:
      message["event"] = "started";
      message["data"] = {{"total", total ? shell::Json(*total) : shell::Json(nullptr)}};
      break;
    case Kind::chunk:
      message["event"] = "chunk";
      message["data"] = {{"len", length}};
      break;
    case Kind::finished:
      message["event"] = "finished";
      break;
  }
  return message;
}

void send_install_event(const shell::Channel& channel, const InstallEvent& event) {
  // A page that went away only misses its progress; the install goes on.
  channel.send(event.to_json());
}

std::unique_ptr<shell::Extension> updater_service(
    std::shared_ptr<const ServiceEnvironment> environment) {
  return std::make_unique<UpdaterService>(std::move(environment));
}

// Checks run in this order: caller, registration, updater, then the network. Failing at any step
// replies with that error and leaves the stored release as it was.
shell::CommandReply check_update(const UpdaterRegistration* registration, std::string_view caller,
                                 PendingUpdate* pending) {
  if (auto allowed = require_bar_caller(caller); !allowed) return fail(allowed.error());
  if (!registration) return fail("the updater service is not registered");
  auto updater = Updater::make(registration->settings, registration->environment);
  if (!updater) return fail(updater.error());
  // No lock while the network is asked.
  auto found = updater->check();
  if (!found) return fail(found.error());

  std::optional<UpdateInfo> info;
  // The reply is copied out before `found` is moved into the shared state.
  if (*found) info = UpdateInfo{(*found)->version, (*found)->notes};
  {
    std::lock_guard lock(pending->mutex);
    // A check that finds nothing stores an empty value, which clears any release an earlier check
    // left.
    pending->update = std::move(*found);
  }
  if (!info) return shell::Json(nullptr);
  return info->to_json();
}

std::optional<shell::CommandReply> install_update(shell::App& app, std::string_view caller,
                                                  PendingUpdate* pending,
                                                  const shell::Channel& on_event) {
  if (auto allowed = require_bar_caller(caller); !allowed) {
    return shell::CommandReply(fail(allowed.error()));
  }
  std::optional<FoundUpdate> taken;
  {
    std::lock_guard lock(pending->mutex);
    // While another install runs there is nothing to install yet.
    if (pending->installing) return shell::CommandReply(fail("no_update"));
    // The release is taken out, so a second install sees none.
    taken = std::exchange(pending->update, std::nullopt);
    if (!taken) return shell::CommandReply(fail("no_update"));
    pending->installing = true;
  }
  // Whichever way this install ends, the next one may start.
  struct InstallUnderWay {
    PendingUpdate* pending;
    ~InstallUnderWay() {
      std::lock_guard lock(pending->mutex);
      pending->installing = false;
    }
  } under_way{pending};

  // `started` makes the started event go out exactly once, before the first chunk, carrying the
  // total from the first callback. Three chunks of 10 bytes give: started, then chunk 10 three
  // times.
  bool started = false;
  DownloadProgress progress;
  progress.on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    if (!started) {
      send_install_event(on_event, {InstallEvent::Kind::started, total, 0});
      started = true;
    }
    send_install_event(on_event, {InstallEvent::Kind::chunk, std::nullopt, length});
  };
  progress.on_finished = [&] {
    send_install_event(on_event, {InstallEvent::Kind::finished, std::nullopt, 0});
  };
  auto bytes = download(*taken, progress);
  if (!bytes) return shell::CommandReply(fail(bytes.error()));
  auto verified = verify_download(*taken, std::move(*bytes));
  if (!verified) return shell::CommandReply(fail(verified.error()));
  if (auto ran = run_installer(*taken, *verified); !ran)
    return shell::CommandReply(fail(ran.error()));
  // Reached only when run_installer returned without an error. The empty result tells
  // spawn_install_update to dismiss the request instead of replying.
  app.request_restart();
  return std::nullopt;
}

void spawn_check_update(shell::InvokeRequest& request) {
  // The app reference is taken before the capture moves the request away.
  shell::App& app = *request.app;
  app.spawn([request = std::move(request)]() mutable {
    auto pending = request.app->state<PendingUpdate>();
    // A missing registration is not checked here; check_update replies with an error for a null
    // registration.
    if (!pending) return request.responder.reply(fail(unmanaged(request.command, "PendingUpdate")));
    auto registration = request.app->state<UpdaterRegistration>();
    request.responder.reply(check_update(registration.get(), request.webview_label, pending.get()));
  });
}

void spawn_install_update(shell::InvokeRequest& request) {
  shell::App& app = *request.app;
  app.spawn([request = std::move(request)]() mutable {
    auto pending = request.app->state<PendingUpdate>();
    if (!pending) return request.responder.reply(fail(unmanaged(request.command, "PendingUpdate")));
    // The "onEvent" argument must be a channel, or the command replies with the error.
    auto channel = shell::read_channel_arg(request, "onEvent");
    if (!channel) return request.responder.reply(fail(channel.error()));
    auto reply = install_update(*request.app, request.webview_label, pending.get(), *channel);
    if (reply) {
      request.responder.reply(std::move(*reply));
    } else {
      // The launcher is ending; the page gets no answer.
      request.responder.dismiss();
    }
  });
}

}  // namespace qvl::update
