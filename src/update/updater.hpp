#pragma once
// The updater service: its settings, the check against the update endpoint, and the three
// install steps (download, signature check, hand-over to the installer).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "update/handover.hpp"

namespace qvl::os {
class OsServices;
}

namespace qvl::update {

// The service's own name and version, sent as its User-Agent.
inline constexpr std::string_view updater_user_agent = "qvl-updater/1.0";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  bool require_signed_version = false;
  std::string install_mode = "passive";
};

// Reads the updater's settings; refuses endpoints that are not HTTPS URLs.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings);

// What the service takes from the process it runs in.
struct ServiceEnvironment {
  os::OsServices* os = nullptr;
  std::string current_version;
  std::vector<std::string> start_args;  // the launcher's own, without the program path
  std::string extra_ca_file;            // trusted besides the system's authorities (demo builds)
  // A request that receives nothing for this long fails, so a stalled server cannot hold a
  // worker (and with it the commands that share the pool) for ever.
  std::chrono::seconds stall_timeout{60};
  std::function<void()> clean_up_before_exit;
  // Takes back what the clean-up gave up, when the installer could not be started.
  std::function<void()> undo_clean_up;
  std::function<void()> exit_process;  // ends the process with code 0
};

// A newer release and everything the install step needs.
struct FoundUpdate {
  std::string version;  // canonical semantic version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
  std::string current_version;
  UpdaterSettings settings;
  std::shared_ptr<const ServiceEnvironment> environment;
};

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." when there is none.
  static Result<Updater> make(UpdaterSettings settings,
                              std::shared_ptr<const ServiceEnvironment> environment);

  // Asks the endpoint; nothing when it offers no newer release.
  Result<std::optional<FoundUpdate>> check() const;

 private:
  Updater(UpdaterSettings settings, std::shared_ptr<const ServiceEnvironment> environment)
      : settings_(std::move(settings)), environment_(std::move(environment)) {}
  UpdaterSettings settings_;
  std::shared_ptr<const ServiceEnvironment> environment_;
};

struct DownloadProgress {
  // Every chunk, before it joins the body: its length and the expected total, if known.
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> on_chunk;
  // Once, when the whole body has arrived.
  std::function<void()> on_finished;
};

// The expected size from a Content-Length value: an optional "+" and decimal digits that fit in
// 64 bits, else nothing.
std::optional<std::uint64_t> content_length_total(std::string_view value);

// "`Download request failed with status: 404 Not Found`"
std::string download_status_text(long status);

// The installer's bytes, gathered in one buffer.
Result<std::string> download(const FoundUpdate& update, const DownloadProgress& progress);

// Bytes whose signature checked out for the release; only verify_download makes one, so nothing
// else can reach the installer step.
class VerifiedDownload {
 public:
  std::string_view bytes() const { return bytes_; }

 private:
  friend Result<VerifiedDownload> verify_download(const FoundUpdate&, std::string&&);
  explicit VerifiedDownload(std::string&& bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// The release's signature over the bytes against the built-in key, and the signed version. The
// bytes move into the result; no copy is made.
Result<VerifiedDownload> verify_download(const FoundUpdate& update, std::string&& bytes);

// Writes or unpacks the installer, runs the clean-up, hands over and ends the process. Comes
// back only with an error, or when the environment's exit returns (tests).
Status run_installer(const FoundUpdate& update, const VerifiedDownload& download);

}  // namespace qvl::update
