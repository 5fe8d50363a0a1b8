/*
 * End-to-end tests of the updater against a local HTTPS server. They cover checking an endpoint,
 * downloading with progress, verifying signature and signed version, unpacking archives, and
 * handing the installer to a fake OS. Updates starts a server per test and points TMPDIR at a
 * per-test folder that left_behind() inspects. It also records the environment's hooks in events_
 * so their order can be compared. publish() serves a signed manifest and installer; check() and
 * install() run the updater steps in order. UpdateCommands drives the check and install commands
 * through a shared PendingUpdate, including concurrent calls.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "minisign_tool.hpp"
#include "shell/context.hpp"
#include "support/fake_app.hpp"
#include "support/fake_os.hpp"
#include "update/archive.hpp"
#include "update/commands.hpp"

namespace qvl::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::base64;
using testing::read_all;

// The "MZ\x90" start makes installer_kind see an executable; the rest is a fixed pattern, so every
// run serves the same bytes.
std::string installer_bytes(std::size_t size = 3000) {
  std::string bytes = "MZ\x90";
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
  return bytes;
}

// A ZIP made by Python's zipfile, which writes any entry name it is given.
std::string make_zip(const fs::path& dir, const json& entries) {
  // Writes the entries as JSON for a Python script run by the interpreter QVL_TEST_PYTHON names.
  // An entry with "link" becomes a Unix symbolic link whose target is its data, and "data"
  // defaults to "x". Throws if the script fails.
  const fs::path spec = dir / "zip.json", out = dir / "made.zip";
  std::ofstream(spec) << entries.dump();
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[2],'w')\n"
      "for e in json.load(open(sys.argv[1])):\n"
      "  i=zipfile.ZipInfo(e['name'])\n"
      "  if e.get('link'): i.create_system=3; i.external_attr=(0o120777<<16)\n"
      "  z.writestr(i,e.get('data','x'))\n"
      "z.close()\n";
  std::ofstream(dir / "zip.py") << script;
  const std::string command = std::string(QVL_TEST_PYTHON) + " " + (dir / "zip.py").string() + " " +
                              spec.string() + " " + out.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
  return read_all(out);
}

class Updates : public ::testing::Test {
 protected:
  // Making the PKI and the key runs external tools, so the whole suite shares them.
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki;
    key_ = new testing::MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete pki_;
  }

  // Each test gets a fresh server with one TLS listener named "tls", so routes and request logs
  // never carry over.
  void SetUp() override {
    server_ =
        std::make_unique<testing::HttpTestServer>(std::vector<testing::HttpTestServer::Listener>{
            {"tls", "https", pki_->server_cert, pki_->server_key}});
    // Every folder the updater makes lands in this test's own temporary folder.
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // TMPDIR changes for the whole process until TearDown restores it.
    setenv("TMPDIR", tmp_.path().c_str(), 1);

    auto environment = std::make_shared<ServiceEnvironment>();
    environment->os = &os_;
    environment->current_version = "0.1.2";
    environment->extra_ca_file = pki_->ca_cert;
    // The hooks only append to events_, so tests compare the exact order of clean-up, installer
    // start, undo and exit.
    environment->clean_up_before_exit = [this] { events_.push_back("clean-up"); };
    environment->undo_clean_up = [this] { events_.push_back("undo clean-up"); };
    os_.on_installer_start = [this] { events_.push_back("installer start"); };
    environment->exit_process = [this] { events_.push_back("exit"); };
    environment_ = environment;
    settings_.endpoints = {endpoint()};
    settings_.pubkey = key_->pubkey_setting();
    // Every manifest must then carry a matching version field in its trusted comment, which
    // publish() always writes.
    settings_.require_signed_version = true;
  }
  // Restores TMPDIR, unsetting it when it was unset or empty before.
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }

  std::string endpoint() const { return server_->url("tls", "/launcher/latest.json", "localhost"); }
  std::string download_url() const { return server_->url("tls", "/dl/setup.exe", "localhost"); }

  // A manifest announcing `version` whose installer is `bytes` at `file`, signed for
  // `signed_version`.
  void publish(const std::string& version, const std::string& bytes,
               const std::string& signed_version = "", const std::string& file = "/dl/setup.exe") {
    // An empty signed_version signs for the announced version; any other value makes the two
    // disagree.
    const std::string sig =
        key_->signature(bytes, "timestamp:1\tfile:setup.exe\tversion:" +
                                   (signed_version.empty() ? version : signed_version));
    const std::string url = server_->url("tls", file, "localhost");
    // The manifest lists only "windows-x86_64-nsis", the key choose_entry prefers.
    server_->route(
        "/launcher/latest.json",
        {{"body", json{{"version", version},
                       {"platforms", {{"windows-x86_64-nsis", {{"url", url}, {"signature", sig}}}}}}
                      .dump()}});
    // The installer goes in as Base64 so any byte survives the JSON route description.
    server_->route(file, {{"body_b64", base64(bytes)}});
  }

  // The installer at `file` in pieces of these lengths; each piece after the first waits for
  // next_piece.
  void serve_held(const std::string& file, const std::string& bytes,
                  const std::vector<std::size_t>& lengths) {
    json pieces = json::array();
    std::size_t at = 0;
    for (std::size_t length : lengths) {
      pieces.push_back(base64(bytes.substr(at, length)));
      at += length;
    }
    server_->route(file, {{"mode", "pieces"}, {"pieces", pieces}, {"held", true}});
  }

  // A new Updater is built per call from the current settings_ and environment_, so tests can
  // change either first. Failing to build one is returned as the check's error.
  Result<std::optional<FoundUpdate>> check() {
    auto updater = Updater::make(settings_, environment_);
    if (!updater) return fail(updater.error());
    return updater->check();
  }

  // Publishes, checks and expects a newer release to be found.
  FoundUpdate found(const std::string& version, const std::string& bytes) {
    publish(version, bytes);
    auto result = check();
    EXPECT_TRUE(result.ok() && *result) << (result ? "none" : result.error());
    return **result;
  }

  // What the updater left in the temporary folder, relative to it.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
      files.push_back(fs::relative(entry.path(), tmp_.path()).string());
    }
    return files;
  }

  // run_installer only ever sees bytes that passed verify_download.
  Status install(const FoundUpdate& update, std::string bytes) {
    auto verified = verify_download(update, std::move(bytes));
    if (!verified) return fail(verified.error());
    return run_installer(update, *verified);
  }

  static testing::TestPki* pki_;
  static testing::MinisignKey* key_;
  // Members are built in declaration order, so archives made here never appear in left_behind().
  testing::TempDir zips_;  // made before TMPDIR points into tmp_
  testing::TempDir tmp_;
  std::string old_tmpdir_;
  std::unique_ptr<testing::HttpTestServer> server_;
  testing::FakeOs os_;
  std::vector<std::string> events_;
  // Tests needing other values copy the environment into a new one and replace this pointer.
  std::shared_ptr<const ServiceEnvironment> environment_;
  UpdaterSettings settings_;
};
testing::TestPki* Updates::pki_ = nullptr;
testing::MinisignKey* Updates::key_ = nullptr;

// Only https endpoints are read. An empty list passes reading and is refused only when the Updater
// is made.
TEST_F(Updates, SettingsRefuseOtherSchemesAndNeedAnEndpoint) {
  json good = {{"endpoints", {"https://h.example/launcher/latest.json"}},
               {"pubkey", "x"},
               {"requireSignedVersion", true},
               {"windows", {{"installMode", "passive"}}}};
  EXPECT_TRUE(read_updater_settings(good).ok());
  for (const char* bad : {"http://h.example/launcher/latest.json", "file:///etc/passwd", "nope"}) {
    json settings = good;
    settings["endpoints"] = {bad};
    EXPECT_FALSE(read_updater_settings(settings).ok()) << bad;
  }
  json none = good;
  none["endpoints"] = json::array();
  auto settings = read_updater_settings(none);
  ASSERT_TRUE(settings.ok());
  auto updater = Updater::make(*settings, environment_);
  ASSERT_FALSE(updater.ok());
  EXPECT_EQ(updater.error(), "Updater does not have any endpoints set.");
}

TEST_F(Updates, CheckSendsItsOwnHeadersAndReadsTheAnswer) {
  // A 204 means no update, and its body is not parsed.
  server_->route("/launcher/latest.json", {{"status", 204}, {"body", "ignored"}});
  auto none = check();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(*none);
  auto seen = server_->requests("/launcher/latest.json");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["accept"], "application/json");
  EXPECT_EQ(seen[0]["user_agent"], "qvl-updater/1.0");

  // Any of these statuses, a redirect included, gives one fixed error, so the 302 is not followed.
  for (int status : {404, 500, 302}) {
    server_->route("/launcher/latest.json", {{"status", status}, {"body", "{}"}});
    auto failed = check();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote") << status;
  }

  // The announced "v0.2.0" loses its "v", and the download URL comes from the platform entry.
  auto update = found("v0.2.0", installer_bytes());
  EXPECT_EQ(update.version, "0.2.0");
  EXPECT_EQ(update.download_url, download_url());
  EXPECT_EQ(update.current_version, "0.1.2");
}

// A release equal to the running 0.1.2 ends the check before an entry is chosen, so the missing
// Windows key only matters for a newer one.
TEST_F(Updates, NoNewerReleaseIgnoresThePlatformKeys) {
  server_->route("/launcher/latest.json",
                 {{"body", R"({"version":"0.1.2","platforms":{"darwin-aarch64":)"
                           R"({"url":"https://h.example/x","signature":"s"}}})"}});
  auto same = check();
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_FALSE(*same);

  server_->route("/launcher/latest.json",
                 {{"body", R"({"version":"0.2.0","platforms":{"darwin-aarch64":)"
                           R"({"url":"https://h.example/x","signature":"s"}}})"}});
  auto missing = check();
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("windows-x86_64-nsis"), std::string::npos);
}

TEST_F(Updates, UnreachableEndpointFailsWithTheClientsMessage) {
  // Port 1 is expected to refuse the connection. Only a non-empty message is required, since its
  // text comes from the HTTP client.
  settings_.endpoints = {"https://localhost:1/launcher/latest.json"};
  auto failed = check();
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().empty());
}

// Turns progress callbacks into strings, writing "null" when the total is unknown.
struct Recorded {
  std::vector<std::string> events;
  DownloadProgress progress() {
    DownloadProgress p;
    p.on_chunk = [this](std::uint64_t length, std::optional<std::uint64_t> total) {
      events.push_back("chunk " + std::to_string(length) + " of " +
                       (total ? std::to_string(*total) : "null"));
    };
    p.on_finished = [this] { events.push_back("finished"); };
    return p;
  }
};

TEST_F(Updates, StalledOrOversizedAnswersFail) {
  // The copy with a one-second stall timeout replaces environment_ for the following checks.
  auto environment = std::make_shared<ServiceEnvironment>(*environment_);
  environment->stall_timeout = std::chrono::seconds(1);
  environment_ = environment;
  // A server that never answers, one that stops mid-body, and a 17 MiB body must all fail; the
  // last exceeds the 16 MiB limit.
  server_->route("/launcher/latest.json", {{"mode", "hang"}});
  EXPECT_FALSE(check().ok());
  server_->route("/launcher/latest.json", {{"mode", "stall_body"}, {"body_size", 1000}});
  EXPECT_FALSE(check().ok());
  server_->route("/launcher/latest.json", {{"body_size", 17 * 1024 * 1024}});
  auto large = check();
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "the update manifest is larger than 16 MiB");

  FoundUpdate update = found("0.2.0", installer_bytes());
  // The download reads its timeout from the environment the update carries.
  update.environment = environment_;
  update.download_url = server_->url("tls", "/dl/stall", "localhost");
  server_->route("/dl/stall", {{"mode", "stall_body"}, {"body_size", 4000}});
  Recorded recorded;
  EXPECT_FALSE(download(update, recorded.progress()).ok());
  // Some chunks arrive before the stall, but on_finished must not run for a failed download.
  ASSERT_FALSE(recorded.events.empty());
  EXPECT_NE(recorded.events.back(), "finished");
}

// Only decimal digits with at most one leading '+' are read, up to the largest 64-bit value. One
// more than that, other signs, spaces or fractions give no total.
TEST(ContentLength, TotalRule) {
  EXPECT_EQ(content_length_total("0"), 0u);
  EXPECT_EQ(content_length_total("3000"), 3000u);
  EXPECT_EQ(content_length_total("+12"), 12u);
  EXPECT_EQ(content_length_total("18446744073709551615"), 18446744073709551615u);
  for (std::string_view bad : {"", "+", "-1", "1.0", "12a", " 12", "18446744073709551616", "++1"}) {
    EXPECT_FALSE(content_length_total(bad)) << bad;
  }
  // The text carries the standard reason phrase, or "<unknown status code>" when the code has
  // none.
  EXPECT_EQ(download_status_text(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_text(599),
            "`Download request failed with status: 599 <unknown status code>`");
}

TEST_F(Updates, DownloadReportsEveryChunk) {
  FoundUpdate update = found("0.2.0", installer_bytes());
  // The download checks no signature, so these bytes need not match the published installer.
  update.download_url = server_->url("tls", "/dl/pieces", "localhost");
  server_->route("/dl/pieces", {{"mode", "pieces"},
                                {"pieces",
                                 {base64(std::string(1000, 'a')), base64(std::string(1000, 'b')),
                                  base64(std::string(1000, 'c'))}},
                                {"piece_delay_ms", 150}});
  Recorded recorded;
  auto bytes = download(update, recorded.progress());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes->size(), 3000u);
  // Each piece is its own chunk event with the 3000 total from the length header, and finished
  // comes last.
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"chunk 1000 of 3000", "chunk 1000 of 3000",
                                                       "chunk 1000 of 3000", "finished"}));
  auto seen = server_->requests("/dl/pieces");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["accept"], "application/octet-stream");
  EXPECT_EQ(seen[0]["user_agent"], "qvl-updater/1.0");
}

TEST_F(Updates, DownloadEdgeCases) {
  FoundUpdate update = found("0.2.0", installer_bytes());
  update.download_url = server_->url("tls", "/dl/x", "localhost");
  struct Case {
    json route;
    bool ok;
    std::string error;                // when not ok: the whole text, or empty for any
    std::vector<std::string> events;  // exactly
  } cases[] = {
      {{{"body", "abc"}, {"content_length", nullptr}}, true, "", {"chunk 3 of null", "finished"}},
      {{{"body", "abc"}, {"content_length", "+3"}}, true, "", {"chunk 3 of 3", "finished"}},
      {{{"body", ""}}, true, "", {"finished"}},
      {{{"status", 404}, {"body", "nope"}},
       false,
       "`Download request failed with status: 404 Not Found`",
       {}},
      {{{"status", 299}, {"body", "ok"}}, true, "", {"chunk 2 of 2", "finished"}},
      {{{"status", 599}, {"body", "x"}},
       false,
       "`Download request failed with status: 599 <unknown status code>`",
       {}},
      {{{"mode", "truncate"}, {"body", "abc"}}, false, "", {"chunk 3 of 103"}},
      {{{"mode", "close"}}, false, "", {}},
  };
  // Without a length header the total is null, and "+3" reads as 3. An empty body reports only
  // finished, and status 299 is accepted. "truncate" sends 3 of 103 declared bytes and fails
  // without finished. "close" and error statuses report nothing.
  for (const auto& c : cases) {
    server_->route("/dl/x", c.route);
    Recorded recorded;
    auto bytes = download(update, recorded.progress());
    EXPECT_EQ(bytes.ok(), c.ok) << c.route.dump();
    if (!bytes.ok() && !c.error.empty()) {
      EXPECT_EQ(bytes.error(), c.error);
    }
    EXPECT_EQ(recorded.events, c.events) << c.route.dump();
  }
}

// The installer is written one folder below tmp_ with an .exe name and handed over with no start
// arguments.
TEST_F(Updates, VerifiedInstallerIsWrittenAndHandedOver) {
  const std::string bytes = installer_bytes(100000);
  FoundUpdate update = found("0.2.0", bytes);
  os_.installers.clear();
  ASSERT_TRUE(install(update, bytes).ok());
  ASSERT_EQ(os_.installers.size(), 1u);
  const fs::path written = os_.installers[0].file;
  EXPECT_EQ(written.parent_path().parent_path(), tmp_.path());
  EXPECT_EQ(written.extension(), ".exe");
  EXPECT_EQ(read_all(written), bytes);
  EXPECT_EQ(os_.installers[0].parameters, "/P /UPDATE /R /ARGS");
  // The new version may start at once: the guard is given up before the installer starts.
  EXPECT_EQ(events_, (std::vector<std::string>{"clean-up", "installer start", "exit"}));
}

// One flipped byte, a signature for 0.2.1 while 0.2.0 is announced, and an empty download. None
// may start an installer, run a hook or leave a file.
TEST_F(Updates, RefusedDownloadsLeaveNothing) {
  const std::string bytes = installer_bytes();
  std::string tampered = bytes;
  tampered[100] ^= 0x01;
  struct Case {
    std::string announced, signed_for, served, error;
  } cases[] = {
      {"0.2.0", "0.2.0", tampered, "The signature verification failed"},
      {"0.2.0", "0.2.1", bytes,
       "The update was signed for version 0.2.1 but the update endpoint announced version "
       "0.2.0. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"0.2.0", "0.2.0", "", "The signature verification failed"},
  };
  for (const auto& c : cases) {
    // The same bytes are published each round; only the signed version varies, and c.served is
    // used at install time.
    publish(c.announced, bytes, c.signed_for);
    auto result = check();
    ASSERT_TRUE(result.ok() && *result);
    auto status = install(**result, c.served);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
  EXPECT_TRUE(os_.installers.empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(left_behind().empty());
}

// A signed file of no known kind is refused. In a ZIP, a top-level setup.msi is taken past a
// folder entry, while setup.exe inside a folder and setup.EXE are not found.
TEST_F(Updates, InstallerKinds) {
  struct Case {
    json entries;        // null: a signed blob that is not an installer
    std::string error;   // empty: handed over
    std::string expect;  // the handed-over file's name
  } cases[] = {
      {nullptr, "invalid updater binary format", ""},
      {json::array({{{"name", "readme.txt"}}, {{"name", "sub/setup.exe"}}}),
       "binary for the current target not found in the archive", ""},
      {json::array({{{"name", "readme.txt"}}, {{"name", "setup.EXE"}}}),
       "binary for the current target not found in the archive", ""},
      {json::array({{{"name", "readme.txt"}}, {{"name", "sub/"}}, {{"name", "setup.msi"}}}), "",
       "setup.msi"},
  };
  for (const auto& c : cases) {
    os_.installers.clear();
    events_.clear();
    // The script is signed like any release, so it reaches the installer-kind check.
    const std::string bytes = c.entries.is_null() ? std::string("#!/bin/sh\necho hi\n")
                                                  : make_zip(zips_.path(), c.entries);
    FoundUpdate update = found("0.2.0", bytes);
    auto status = install(update, bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      ASSERT_EQ(os_.installers.size(), 1u);
      EXPECT_EQ(fs::path(os_.installers[0].file).filename(), c.expect);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
      EXPECT_TRUE(os_.installers.empty());
      EXPECT_TRUE(left_behind().empty());
    }
  }
}

// Each archive holds a valid setup.exe plus one entry that is absolute, has a drive, climbs with
// ".." through either slash, or starts with "./". The whole archive must be refused before
// anything is written.
TEST_F(Updates, HostileArchivesWriteNothingOutsideTheirFolder) {
  const std::string hostile[] = {"../escape.exe", "a/../../escape.exe", "/tmp/escape.exe",
                                 "C:/escape.exe", "C:escape.exe",       "a\\..\\..\\escape.exe",
                                 "./setup.exe",   "a//../../escape.exe"};
  for (const auto& name : hostile) {
    const std::string zip = make_zip(
        zips_.path(),
        json::array({{{"name", "setup.exe"}, {"data", "MZ"}}, {{"name", name}, {"data", "MZ"}}}));
    FoundUpdate update = found("0.2.0", zip);
    auto status = install(update, zip);
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_NE(status.error().find("archive entry refused"), std::string::npos) << status.error();
    EXPECT_TRUE(left_behind().empty()) << name;
  }
  // A symbolic-link entry is refused even under the expected installer name.
  const std::string link =
      make_zip(zips_.path(),
               json::array({{{"name", "setup.exe"}, {"link", true}, {"data", "/etc/passwd"}}}));
  FoundUpdate update = found("0.2.0", link);
  EXPECT_FALSE(install(update, link).ok());
  EXPECT_TRUE(os_.installers.empty());
  EXPECT_TRUE(left_behind().empty());
  // Also looks above tmp_, outside what left_behind() lists.
  EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "escape.exe"));
}

// 3000 entries come before the installer, which must still be found and unpacked with its exact
// content.
TEST_F(Updates, ArchiveWithThousandsOfEntries) {
  json entries = json::array();
  for (int i = 0; i < 3000; ++i) entries.push_back({{"name", "d/" + std::to_string(i) + ".txt"}});
  entries.push_back({{"name", "setup.exe"}, {"data", "MZ"}});
  const std::string zip = make_zip(zips_.path(), entries);
  FoundUpdate update = found("0.2.0", zip);
  ASSERT_TRUE(install(update, zip).ok());
  ASSERT_EQ(os_.installers.size(), 1u);
  EXPECT_EQ(read_all(os_.installers[0].file), "MZ");
}

// FakeOs fails the start. The error passes through unchanged, the installer file is deleted, and
// the clean-up is undone after the failed start.
TEST_F(Updates, FailedHandOverRemovesTheInstaller) {
  const std::string bytes = installer_bytes();
  FoundUpdate update = found("0.2.0", bytes);
  os_.installer_error = "no opener";
  auto status = install(update, bytes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no opener");
  EXPECT_TRUE(left_behind().empty());
  // The launcher goes on running: what the clean-up gave up is taken back before the error.
  EXPECT_EQ(events_, (std::vector<std::string>{"clean-up", "installer start", "undo clean-up"}));
}

// The two commands, with the pending release between them.
class UpdateCommands : public Updates {
 protected:
  // The commands take settings and environment from the registration, so it copies the base
  // fixture's.
  void SetUp() override {
    Updates::SetUp();
    registration_.settings = settings_;
    registration_.environment = environment_;
  }
  // check_update fills or empties pending_ when the caller is allowed.
  shell::CommandReply check_from(std::string_view caller) {
    return check_update(&registration_, caller, &pending_);
  }
  // Returns nullopt after a successful install; channel events are kept as JSON text in messages_.
  std::optional<shell::CommandReply> install_from(std::string_view caller) {
    messages_.clear();
    shell::Channel channel([this](shell::Json m) { messages_.push_back(m.dump()); });
    return install_update(app_, caller, &pending_, channel);
  }
  // Reads the pending release under its mutex, as the commands do.
  bool is_pending() {
    std::lock_guard lock(pending_.mutex);
    return pending_.update.has_value();
  }
  UpdaterRegistration registration_;
  PendingUpdate pending_;
  testing::FakeApp app_;
  std::vector<std::string> messages_;
};

// "site" is refused before any request is made, and "bar" is allowed. A found release becomes
// pending, a failed check keeps it and a 204 clears it. Install then answers "no_update" without
// events.
TEST_F(UpdateCommands, CheckFillsAndEmptiesThePendingRelease) {
  const std::string bytes = installer_bytes();
  publish("0.2.0", bytes);
  server_->clear_log();
  auto refused = check_from("site");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "forbidden");
  EXPECT_TRUE(server_->log().empty());
  EXPECT_FALSE(is_pending());

  auto reply = check_from("bar");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"version":"0.2.0","notes":null})");
  EXPECT_TRUE(is_pending());

  server_->route("/launcher/latest.json", {{"status", 500}});
  EXPECT_FALSE(check_from("bar").ok());
  EXPECT_TRUE(is_pending());  // a failed check changes nothing

  server_->route("/launcher/latest.json", {{"status", 204}});
  auto none = check_from("bar");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->dump(), "null");
  EXPECT_FALSE(is_pending());
  auto no_update = install_from("bar");
  ASSERT_TRUE(no_update && !no_update->ok());
  EXPECT_EQ(no_update->error(), "no_update");
  EXPECT_TRUE(messages_.empty());
}

// started writes total as null or the full 64-bit number, chunk carries len, and finished has no
// data.
TEST_F(UpdateCommands, UpdateInfoWritesNotesAndEscapes) {
  EXPECT_EQ((UpdateInfo{"1.4.0", "line\n\"q\""}).to_json().dump(),
            R"({"version":"1.4.0","notes":"line\n\"q\""})");
  EXPECT_EQ((InstallEvent{InstallEvent::Kind::started, std::nullopt, 0}).to_json().dump(),
            R"({"event":"started","data":{"total":null}})");
  EXPECT_EQ((InstallEvent{InstallEvent::Kind::started, 18446744073709551615u, 0}).to_json().dump(),
            R"({"event":"started","data":{"total":18446744073709551615}})");
  EXPECT_EQ((InstallEvent{InstallEvent::Kind::chunk, std::nullopt, 7}).to_json().dump(),
            R"({"event":"chunk","data":{"len":7}})");
  EXPECT_EQ((InstallEvent{InstallEvent::Kind::finished, std::nullopt, 0}).to_json().dump(),
            R"({"event":"finished"})");
}

// A forbidden install leaves the release pending. An allowed one takes it, sends started with
// total 3000, then chunks and finished, and returns no reply.
TEST_F(UpdateCommands, InstallSendsProgressAndTakesTheRelease) {
  const std::string bytes = installer_bytes(3000);
  publish("0.2.0", bytes);
  ASSERT_TRUE(check_from("bar").ok());
  EXPECT_EQ(install_from("site")->error(), "forbidden");
  EXPECT_TRUE(is_pending());

  auto done = install_from("bar");
  EXPECT_FALSE(done) << done->error();
  EXPECT_FALSE(is_pending());
  ASSERT_GE(messages_.size(), 3u);
  EXPECT_EQ(messages_.front(), R"({"event":"started","data":{"total":3000}})");
  EXPECT_EQ(messages_.back(), R"({"event":"finished"})");
  ASSERT_EQ(os_.installers.size(), 1u);
  EXPECT_EQ(read_all(os_.installers[0].file), bytes);
  EXPECT_EQ(app_.restarts, 1);  // the test's exit came back
}

// The held server sends a piece only after the channel reports the previous one, so each chunk
// event matches one piece length.
TEST_F(UpdateCommands, InstallProgressFollowsTheDownloadPieceByPiece) {
  const std::string bytes = installer_bytes(3000);
  publish("0.2.0", bytes);
  ASSERT_TRUE(check_from("bar").ok());
  serve_held("/dl/setup.exe", bytes, {1000, 700, 1300});
  std::vector<std::string> messages;
  shell::Channel channel([&](shell::Json message) {
    messages.push_back(message.dump());
    // The server sends the next piece only once this one has been reported.
    if (message["event"] == "chunk") server_->next_piece("/dl/setup.exe");
  });
  EXPECT_FALSE(install_update(app_, "bar", &pending_, channel));
  EXPECT_EQ(messages, (std::vector<std::string>{R"({"event":"started","data":{"total":3000}})",
                                                R"({"event":"chunk","data":{"len":1000}})",
                                                R"({"event":"chunk","data":{"len":700}})",
                                                R"({"event":"chunk","data":{"len":1300}})",
                                                R"({"event":"finished"})"}));
  ASSERT_EQ(os_.installers.size(), 1u);
  EXPECT_EQ(read_all(os_.installers[0].file), bytes);
}

// While an install downloads from a server that holds its answer, a check finds a newer release
// and a second install is asked for, from another thread.
TEST_F(UpdateCommands, OneInstallAtATime) {
  // The failing round flips a byte in the third piece, so its install fails verification after the
  // whole download.
  const std::string bytes = installer_bytes(3000), next_bytes = installer_bytes(4000);
  std::string tampered = bytes;
  tampered[2500] ^= 0x01;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the install fails" : "the install succeeds");
    os_.installers.clear();
    publish("0.2.0", bytes);
    ASSERT_TRUE(check_from("bar").ok());
    // Pieces wait for next_piece, called on each chunk, so the first install pauses while the
    // thread below runs.
    serve_held("/dl/setup.exe", fails ? tampered : bytes, {1000, 1000, 1000});
    server_->clear_log();

    std::vector<std::string> messages, second_messages;
    std::optional<shell::CommandReply> second;
    shell::Channel second_channel(
        [&](shell::Json message) { second_messages.push_back(message.dump()); });
    // Starts as a failure, so the later assertion fails if the thread never ran.
    shell::CommandReply found = fail("no check");
    shell::Channel channel([&](shell::Json message) {
      messages.push_back(message.dump());
      // On the first event, started, another thread publishes 0.2.1 elsewhere, checks and asks for
      // a second install. join holds the first download meanwhile. The check makes 0.2.1 pending,
      // but the second install gets "no_update".
      if (messages.size() == 1) {
        std::thread([&] {
          publish("0.2.1", next_bytes, "", "/dl/next.exe");
          found = check_from("bar");
          second = install_update(app_, "bar", &pending_, second_channel);
        }).join();
      }
      if (message["event"] == "chunk") server_->next_piece("/dl/setup.exe");
    });
    auto first = install_update(app_, "bar", &pending_, channel);

    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(second->error(), "no_update");
    EXPECT_TRUE(second_messages.empty());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->dump(), R"({"version":"0.2.1","notes":null})");
    // The running install went on alone, with its own release.
    EXPECT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.back(), R"({"event":"finished"})");
    // Only the first installer was fetched; the running install kept its own release.
    EXPECT_EQ(server_->requests("/dl/setup.exe").size(), 1u);
    EXPECT_TRUE(server_->requests("/dl/next.exe").empty());
    if (!fails) {
      EXPECT_FALSE(first);
      ASSERT_EQ(os_.installers.size(), 1u);
      EXPECT_EQ(read_all(os_.installers[0].file), bytes);
      continue;
    }
    // After the failure, the release found by the check is still pending, and a new install
    // fetches and hands over that one.
    ASSERT_TRUE(first && !first->ok());
    EXPECT_EQ(first->error(), "The signature verification failed");
    // The release the check found meanwhile is there for the next install.
    ASSERT_TRUE(is_pending());
    EXPECT_FALSE(install_from("bar"));
    EXPECT_EQ(server_->requests("/dl/next.exe").size(), 1u);
    ASSERT_EQ(os_.installers.size(), 1u);
    EXPECT_EQ(read_all(os_.installers[0].file), next_bytes);
  }
}

// A 404 fails before started is sent and clears the pending release. A download with a changed
// byte is fully reported, then fails verification. It clears the release too and starts no
// installer or restart.
TEST_F(UpdateCommands, FailedInstallsLeaveNothingPending) {
  const std::string bytes = installer_bytes(3000);
  publish("0.2.0", bytes);
  ASSERT_TRUE(check_from("bar").ok());
  server_->route("/dl/setup.exe", {{"status", 404}});
  auto missing = install_from("bar");
  ASSERT_TRUE(missing && !missing->ok());
  EXPECT_EQ(missing->error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(is_pending());

  std::string tampered = bytes;
  tampered[2000] ^= 0x20;
  publish("0.2.0", bytes);
  ASSERT_TRUE(check_from("bar").ok());
  server_->route("/dl/setup.exe", {{"body_b64", base64(tampered)}});
  auto bad = install_from("bar");
  ASSERT_TRUE(bad && !bad->ok());
  EXPECT_EQ(bad->error(), "The signature verification failed");
  EXPECT_EQ(messages_.back(), R"({"event":"finished"})");
  EXPECT_FALSE(is_pending());
  EXPECT_TRUE(os_.installers.empty());
  EXPECT_EQ(app_.restarts, 0);
}

}  // namespace
}  // namespace qvl::update
