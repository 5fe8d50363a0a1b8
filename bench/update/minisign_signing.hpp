#pragma once
// Minisign files made with libsodium directly, so the measurements need no signing tool.

#include <sodium.h>

#include <string>
#include <string_view>

#include "support/base64.hpp"

namespace qvl::bench {

using testing::base64;

struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "12345678";

  SigningKey() { crypto_sign_keypair(pk, sk); }

  // The Base64 form of the public-key file.
  std::string pubkey_setting() const {
    const std::string line = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), 32);
    return base64("untrusted comment: bench key\n" + base64(line) + "\n");
  }

  // The Base64 form of a signature file of `data`: "ED" over its BLAKE2b-512 hash, or "Ed".
  std::string signature(std::string_view data, bool prehashed, std::string_view trusted) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    unsigned char hash[crypto_generichash_BYTES_MAX];
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, bytes, data.size(), sk);
    }
    const std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
    const std::string line = (prehashed ? "ED" : "Ed") + key_id + sig_text;
    const std::string global_message = sig_text + std::string(trusted);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    return base64("untrusted comment: bench\n" + base64(line) +
                  "\ntrusted comment: " + std::string(trusted) + "\n" +
                  base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

}  // namespace qvl::bench
