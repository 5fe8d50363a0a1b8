#pragma once
// minisign public keys and signatures: strict readers kept apart from the verification, and the
// signed-version rule of a release.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qvl::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Both take the Base64 form of the whole file, as the settings and the manifest carry it.
Result<PublicKey> read_public_key(std::string_view base64_file);
Result<Signature> read_signature(std::string_view base64_file);

// The key ids, the signature over `data` and the global signature over the trusted comment.
Status verify_signature(std::string_view data, const Signature& signature, const PublicKey& key);

// The version the trusted comment says was signed must be the announced one; without a
// "version:" field the release fails when `required`.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                            bool required);

}  // namespace qvl::update
