#pragma once
// Keys and signatures made by the real minisign tool, for the update tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "support/base64.hpp"
#include "support/http_test_server.hpp"

namespace qvl::testing {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh key pair in a private folder.
class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    run("minisign -G -W -p " + pub() + " -s " + secret());
  }
  // The Base64 form of the public-key file, as the settings carry it.
  std::string pubkey_setting() const { return base64(read_all(pub())); }

  // The signature file of `data` with this trusted comment (TABs between fields).
  std::string signature_file(std::string_view data, const std::string& trusted,
                             bool legacy = false) const {
    const auto file = dir_.path() / "payload";
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    const auto sig = dir_.path() / "payload.minisig";
    run("minisign -S -s " + secret() + " -m " + file.string() + " -x " + sig.string() + " -t '" +
        trusted + "'" + (legacy ? " -l" : ""));
    return read_all(sig);
  }
  std::string signature(std::string_view data, const std::string& trusted,
                        bool legacy = false) const {
    return base64(signature_file(data, trusted, legacy));
  }

 private:
  std::string pub() const { return (dir_.path() / "key.pub").string(); }
  std::string secret() const { return (dir_.path() / "key.sec").string(); }
  static void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
  TempDir dir_;
};

}  // namespace qvl::testing
