/*
 * Runs the update flow from a ServiceEnvironment. It reads the settings, asks the first endpoint
 * for a manifest, downloads the chosen installer, verifies it and starts it. Updater::check yields
 * a FoundUpdate carrying the settings and the shared environment. download, verify_download and
 * run_installer take that FoundUpdate in this order, since only verify_download makes the
 * VerifiedDownload that run_installer needs. Both requests stream through callbacks that record
 * the status, stop the transfer on unwanted statuses and set flags that are checked after the
 * request returns.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <new>

#include "http/http_client.hpp"
#include "os/services.hpp"
#include "update/archive.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"
#include "url/url.hpp"

namespace qvl::update {
namespace {

// Reserved up front when the answer names its size, so the body is not copied while it grows;
// a larger claim is not trusted with memory before the bytes arrive.
constexpr std::uint64_t max_reserve = std::uint64_t{256} << 20;

// A manifest is small; a larger answer is refused rather than held.
constexpr std::size_t max_manifest_bytes = 16 * 1024 * 1024;

// Supplies the phrase for download_status_text; a code that is not listed, such as 419, gives
// "<unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// Each request gets a fresh client with a fixed 30-second connect limit, plus the environment's
// stall limit and extra CA file.
Result<http::HttpClient> make_client(const ServiceEnvironment& environment) {
  http::ClientSettings settings;
  settings.user_agent = std::string(updater_user_agent);
  settings.extra_ca_file = environment.extra_ca_file;
  settings.connect_timeout = std::chrono::seconds(30);
  settings.stall_timeout = environment.stall_timeout;
  return http::HttpClient::create(std::move(settings));
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL fails if anything already has this name, and O_NOFOLLOW refuses a symbolic link there,
  // so only a file this call created gets written. Mode 0700 lets the owner run it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop resumes from done. An interrupted call
    // is retried.
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      const std::string text = std::strerror(errno);
      close(fd);
      return fail("cannot write " + path.string() + ": " + text);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (close(fd) != 0) return fail("cannot write " + path.string() + ": " + std::strerror(errno));
  return {};
}

// Removes the folder it guards unless the install got as far as the hand-over.
struct FolderGuard {
  std::filesystem::path folder;
  bool keep = false;
  ~FolderGuard() {
    // The error_code overload keeps remove_all from throwing out of a destructor. A failed removal
    // is left as it is.
    std::error_code ignored;
    if (!keep && !folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return fail("the updater settings must be an object");
  UpdaterSettings settings;
  // A missing key leaves the list empty, which Updater::make refuses. Each entry must parse as a
  // URL with the https scheme, and its text is kept as written.
  if (auto endpoints = json.find("endpoints"); endpoints != json.end()) {
    if (!endpoints->is_array()) return fail("the updater `endpoints` must be an array");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return fail("an updater endpoint must be a URL text");
      const std::string text = endpoint.get<std::string>();
      const auto parsed = url::parse(text);
      if (!parsed) return fail("invalid updater endpoint: " + text);
      if (parsed->scheme != "https") {
        return fail("The updater endpoint \"" + text + "\" must use the `https` protocol.");
      }
      settings.endpoints.push_back(text);
    }
  }
  if (auto pubkey = json.find("pubkey"); pubkey != json.end() && pubkey->is_string()) {
    settings.pubkey = pubkey->get<std::string>();
  } else {
    return fail("the updater settings need a `pubkey`");
  }
  if (auto required = json.find("requireSignedVersion"); required != json.end()) {
    if (!required->is_boolean()) return fail("`requireSignedVersion` must be true or false");
    settings.require_signed_version = required->get<bool>();
  }
  // installMode is only validated: anything but "passive" fails, and install_mode keeps its
  // default. A windows value that is not an object is ignored.
  if (auto windows = json.find("windows"); windows != json.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end()) {
      if (!mode->is_string() || mode->get<std::string>() != "passive") {
        return fail("unsupported `installMode`");
      }
    }
  }
  return settings;
}

Result<Updater> Updater::make(UpdaterSettings settings,
                              std::shared_ptr<const ServiceEnvironment> environment) {
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  return Updater(std::move(settings), std::move(environment));
}

Result<std::optional<FoundUpdate>> Updater::check() const {
  // A bad current version fails before any request is made.
  auto current = parse_release_version(environment_->current_version);
  if (!current) return fail("invalid current version: " + current.error());
  auto client = make_client(*environment_);
  if (!client) return fail(client.error());

  long status = 0;
  std::string body;
  bool too_large = false;
  http::StreamCallbacks callbacks;
  // 204 and failures end the transfer before their body is read.
  callbacks.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    // Returning false stops the transfer before a 204 or non-2xx body is read.
    return status >= 200 && status <= 299 && status != 204;
  };
  callbacks.on_chunk = [&](std::string_view chunk) {
    // Written as a subtraction so no sum can overflow. Since body never passes the limit, the
    // subtraction cannot wrap. For example, with 10 bytes of room left, an 11-byte chunk is
    // refused.
    if (chunk.size() > max_manifest_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  // Only the first endpoint is asked; later entries are not tried.
  auto head =
      client->get_streamed(settings_.endpoints.front(), {"Accept: application/json"}, callbacks);
  // Checked before the result, so the size error is reported whatever get_streamed returned after
  // the callback stopped it.
  if (too_large) return fail("the update manifest is larger than 16 MiB");
  if (!head) return fail(head.error());
  // A 204 here, like a release that is not newer, gives an empty optional rather than an error.
  if (status == 204) return std::optional<FoundUpdate>();
  if (status < 200 || status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }

  auto manifest = parse_manifest(body);
  if (!manifest) return fail(manifest.error());
  if (!is_newer(manifest->version, *current)) return std::optional<FoundUpdate>();
  // An entry is chosen only for a newer release, so a manifest lacking one for this build fails
  // only when there is something to install.
  auto entry = choose_entry(*manifest);
  if (!entry) return fail(entry.error());

  FoundUpdate found;
  found.version = manifest->version.text();
  found.notes = std::move(manifest->notes);
  found.pub_date = std::move(manifest->pub_date);
  found.download_url = std::move(entry->url);
  found.signature = std::move(entry->signature);
  found.current_version = environment_->current_version;
  found.settings = settings_;
  found.environment = environment_;
  return std::optional<FoundUpdate>(std::move(found));
}

std::optional<std::uint64_t> content_length_total(std::string_view value) {
  // One "+" is allowed, then only ASCII digits, so signs, spaces and empty text give nothing.
  // from_chars rejects anything above 64 bits: "+1024" gives 1024, while "18446744073709551616"
  // gives nothing.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t total = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), total);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return total;
}

std::string download_status_text(long status) {
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason_phrase(status)) + "`";
}

Result<std::string> download(const FoundUpdate& update, const DownloadProgress& progress) {
  auto client = make_client(*update.environment);
  if (!client) return fail(client.error());

  long status = 0;
  std::optional<std::uint64_t> total;
  std::string body;
  bool out_of_memory = false;
  http::StreamCallbacks callbacks;
  callbacks.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    // total stays empty when the length is missing or malformed, and progress then reports no
    // total.
    if (head.content_length) total = content_length_total(*head.content_length);
    return true;
  };
  callbacks.on_chunk = [&](std::string_view chunk) {
    // Nothing may be thrown through the transfer's own frames.
    try {
      // Reserves only at the first chunk, capped at max_reserve (256 MiB). A 40 MiB claim reserves
      // 40 MiB, and a claim of 0 reserves nothing.
      if (body.empty() && total && *total > 0) body.reserve(std::min(*total, max_reserve));
      if (progress.on_chunk) progress.on_chunk(chunk.size(), total);
      body.append(chunk);
    } catch (const std::bad_alloc&) {
      // Only allocation failure is caught. The flag is checked first after the request, so this
      // message wins.
      out_of_memory = true;
      return false;
    }
    return true;
  };
  auto head =
      client->get_streamed(update.download_url, {"Accept: application/octet-stream"}, callbacks);
  if (out_of_memory) return fail("not enough memory for the download");
  if (!head) return fail(head.error());
  if (status < 200 || status > 299) return fail(download_status_text(status));
  if (progress.on_finished) progress.on_finished();
  return body;
}

// Nothing is moved from bytes unless every check passes, so a failing check leaves the caller's
// string intact. The order is key, signature file, the signature over the bytes, then the signed
// version.
Result<VerifiedDownload> verify_download(const FoundUpdate& update, std::string&& bytes) {
  auto key = read_public_key(update.settings.pubkey);
  if (!key) return fail(key.error());
  auto signature = read_signature(update.signature);
  if (!signature) return fail(signature.error());
  if (auto valid = verify_signature(bytes, *signature, *key); !valid) return fail(valid.error());
  if (auto valid = check_signed_version(signature->trusted_comment, update.version,
                                        update.settings.require_signed_version);
      !valid) {
    return fail(valid.error());
  }
  return VerifiedDownload(std::move(bytes));
}

Status run_installer(const FoundUpdate& update, const VerifiedDownload& download) {
  const ServiceEnvironment& environment = *update.environment;
  const std::string_view bytes = download.bytes();
  // The kind comes from at most the first 8 bytes; substr keeps a shorter download in range.
  InstallerKind kind = installer_kind(bytes.substr(0, 8));
  if (kind == InstallerKind::unknown) return fail("invalid updater binary format");

  auto folder = make_private_folder();
  if (!folder) return fail(folder.error());
  // From here, every early return removes the folder and whatever was unpacked or written into it.
  FolderGuard guard{*folder};
  std::filesystem::path installer;
  if (kind == InstallerKind::archive) {
    if (auto unpacked = unpack_zip(bytes, *folder); !unpacked) return unpacked;
    installer = find_installer_in(*folder);
    if (installer.empty()) return fail("binary for the current target not found in the archive");
    // The installer's file name decides the kind: ".msi" is a package, and anything else is an
    // executable.
    kind = installer.extension() == ".msi" ? InstallerKind::package : InstallerKind::executable;
  } else {
    installer = *folder / (kind == InstallerKind::package ? "qvl-launcher-update.msi"
                                                          : "qvl-launcher-update.exe");
    if (auto wrote = write_new_file(installer, bytes); !wrote) return wrote;
  }

  const InstallerLaunch launch =
      installer_launch(native_handover, kind, installer.string(),
                       environment.os->environment_variable("SYSTEMROOT"), environment.start_args);
  // The clean-up runs before the installer is started, and undo_clean_up reverses it if starting
  // fails.
  if (environment.clean_up_before_exit) environment.clean_up_before_exit();
  if (auto started = environment.os->start_installer(launch.file, launch.parameters); !started) {
    // The launcher goes on running: it must be the one instance again.
    if (environment.undo_clean_up) environment.undo_clean_up();
    return started;
  }
  // keep is set only once the installer, started from a file in this folder, is running. Setting
  // it before exit_process also keeps the folder when exit returns.
  guard.keep = true;
  environment.exit_process();
  return {};
}

}  // namespace qvl::update
