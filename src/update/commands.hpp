#pragma once
// The update commands: `check_update` and `install_update`, the pending release they share,
// and the updater service that start-up registers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "update/updater.hpp"

namespace qvl::update {

// The release found by the last successful check, until an install takes it.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<FoundUpdate> update;
  // One install at a time: while one runs, a check may still store the release it finds, for
  // after a failed install.
  bool installing = false;
};

// The reply of a check that found a release: {"version":…,"notes":…}.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  shell::Json to_json() const;
};

// The install's progress messages.
struct InstallEvent {
  enum class Kind { started, chunk, finished };
  Kind kind = Kind::finished;
  std::optional<std::uint64_t> total;  // started
  std::uint64_t length = 0;            // chunk
  shell::Json to_json() const;
};
void send_install_event(const shell::Channel& channel, const InstallEvent& event);

// The service's registered settings and environment, as managed state.
struct UpdaterRegistration {
  UpdaterSettings settings;
  std::shared_ptr<const ServiceEnvironment> environment;
};

// Reads the updater settings from the application's configuration when it is built, and
// registers them for the update commands. A non-HTTPS endpoint fails the build.
std::unique_ptr<shell::Extension> updater_service(
    std::shared_ptr<const ServiceEnvironment> environment);

shell::CommandReply check_update(const UpdaterRegistration* registration, std::string_view caller,
                                 PendingUpdate* pending);
// Nothing on success: the process has ended (or, should the run step come back without an
// error, a restart was asked for).
std::optional<shell::CommandReply> install_update(shell::App& app, std::string_view caller,
                                                  PendingUpdate* pending,
                                                  const shell::Channel& on_event);

// The command handler's arms: the whole request moves into a task; they return at once.
void spawn_check_update(shell::InvokeRequest& request);
void spawn_install_update(shell::InvokeRequest& request);

}  // namespace qvl::update
