// Peak resident memory of one install, from the download to the hand-over: a loopback HTTPS
// server serves a signed installer of the given size (MiB, default 64); the real download,
// signature check and installer write run, and the opener is only recorded.
//
// install_memory [MiB]   prints the size, the resident memory before and the peak after.

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "minisign_signing.hpp"
#include "support/fake_os.hpp"
#include "support/http_test_server.hpp"
#include "update/updater.hpp"

namespace {

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Starts the peak anew, so the set-up (the server's copy of the installer) does not count.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 64;
  if (sodium_init() < 0) return 1;
  qvl::testing::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  qvl::testing::TestPki pki;
  qvl::testing::HttpTestServer server({{"tls", "https", pki.server_cert, pki.server_key}});
  const qvl::bench::SigningKey signer;
  std::string signature;
  {
    std::string installer(mib * 1024 * 1024, '\0');
    installer[0] = 'M';
    installer[1] = 'Z';
    for (std::size_t i = 2; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7 + 3);
    signature = signer.signature(installer, true, "version:0.2.0");
    server.route("/setup.exe", {{"body_b64", qvl::testing::base64(installer)}});
  }  // the measured process keeps no copy of its own

  qvl::testing::FakeOs os;
  auto environment = std::make_shared<qvl::update::ServiceEnvironment>();
  environment->os = &os;
  environment->current_version = "0.1.2";
  environment->extra_ca_file = pki.ca_cert;
  environment->exit_process = [] {};
  qvl::update::FoundUpdate update;
  update.version = "0.2.0";
  update.download_url = server.url("tls", "/setup.exe", "localhost");
  update.signature = signature;
  update.settings.pubkey = signer.pubkey_setting();
  update.settings.require_signed_version = true;
  update.environment = environment;

  reset_peak();
  const long before = status_kib("VmRSS:");
  auto bytes = qvl::update::download(update, {});
  if (!bytes) return std::fprintf(stderr, "download: %s\n", bytes.error().c_str()), 1;
  auto verified = qvl::update::verify_download(update, std::move(*bytes));
  if (!verified) return std::fprintf(stderr, "verify: %s\n", verified.error().c_str()), 1;
  if (auto ran = qvl::update::run_installer(update, *verified); !ran) {
    return std::fprintf(stderr, "install: %s\n", ran.error().c_str()), 1;
  }
  const long peak = status_kib("VmHWM:");
  std::printf(
      "installer %zu MiB, resident before %.1f MiB, peak %.1f MiB, peak - before %.1f MiB\n", mib,
      before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
  return os.installers.size() == 1 ? 0 : 1;
}
