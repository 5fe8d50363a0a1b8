/*
 * Reads minisign public-key and signature files, each given as Base64 of the whole file, and
 * checks a signature over downloaded data with libsodium, which is opened through LoadedLibrary
 * only when first needed. The two readers decode the outer Base64, split the text into a fixed
 * count of lines, decode the payload lines and cut them into key id, key or signature bytes at
 * fixed offsets. verify_signature takes those parsed values and checks the data and the trusted
 * comment. check_signed_version is a separate step that compares the comment's version field with
 * the announced release.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/loaded_library.hpp"
#include "update/version.hpp"

namespace qvl::update {
namespace {

// libsodium, opened by the first signature work (an update install) rather than at start-up.
struct SodiumApi {
  decltype(&::sodium_init) init = nullptr;
  decltype(&::sodium_base642bin) base642bin = nullptr;
  decltype(&::crypto_generichash) generichash = nullptr;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

// Every call passes the same static table and library to open, so the returned pointer stays valid
// for the process. The init callback turns a negative sodium_init result into an error, and a
// failure here reaches every decoder and verifier call.
Result<const SodiumApi*> sodium() {
  using L = LoadedLibrary;
  static SodiumApi api;
  static L library(QVL_SODIUM_SONAME);
  auto opened = library.open(
      {L::symbol(api.init, "sodium_init"), L::symbol(api.base642bin, "sodium_base642bin"),
       L::symbol(api.generichash, "crypto_generichash"),
       L::symbol(api.sign_verify_detached, "crypto_sign_verify_detached")},
      [] { return api.init() < 0 ? Status(fail("cannot initialise libsodium")) : Status(); });
  if (!opened) return fail(opened.error());
  return &api;
}

constexpr std::string_view encoding_error = "Invalid encoding in minisign data";
constexpr std::string_view verification_error = "The signature verification failed";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Strict Base64 with padding and nothing else in the text.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto api = sodium();
  if (!api) return fail(api.error());
  // The bound leaves room to spare: 56 Base64 characters hold at most 42 bytes, and the buffer
  // gets 45.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, whitespace or any stray character stops decoding. The end-pointer check
  // then rejects text that decoded only up to some point, so the whole input must be padded
  // Base64.
  if ((*api)->base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                         sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(std::string(encoding_error));
  }
  out.resize(length);
  return out;
}

// The file's lines: split at LF, a CR before the LF dropped. Lines after `count` must be empty.
Result<std::vector<std::string_view>> split_lines(std::string_view file, std::size_t count) {
  std::vector<std::string_view> lines;
  // A CR is dropped only before a LF, so a last line without LF keeps it. For example,
  // "a\r\nb\n\n" gives "a", "b" and "". A final LF adds no line, and empty lines past count are
  // accepted and cut off.
  while (!file.empty()) {
    std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
  }
  if (lines.size() < count)
    return fail("Incomplete minisign data: expected " + std::to_string(count) + " lines");
  for (std::size_t i = count; i < lines.size(); ++i) {
    if (!lines[i].empty()) return fail("Unexpected data after the minisign lines");
  }
  lines.resize(count);
  return lines;
}

Result<std::string> decode_file(std::string_view base64_file) {
  auto bytes = decode_base64(base64_file);
  if (!bytes) return fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// Callers check the decoded length first (42, 74 or 64 bytes), since this always copies N bytes.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

// The comment is read as tab-separated fields, and the first one beginning with "version:" wins.
// For example, "timestamp:1\tversion:v2.0.1" gives "v2.0.1".
std::optional<std::string_view> signed_version_field(std::string_view comment) {
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) return field.substr(8);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file) return fail(file.error());
  auto lines = split_lines(*file, 2);
  if (!lines) return fail(lines.error());
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes) return fail(bytes.error());
  // Payload: 2 bytes of algorithm mark, 8 of key id and 32 of key, 42 in all. The mark test
  // accepts "E" followed by "d" or "D". The first line, the untrusted comment, is not read.
  if (bytes->size() != 42 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail("Invalid public key: expected 42 bytes with the algorithm mark Ed");
  }
  PublicKey key;
  copy_bytes(key.key_id, bytes->data() + 2);
  copy_bytes(key.key, bytes->data() + 10);
  return key;
}

Result<Signature> read_signature(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file) return fail(file.error());
  auto lines = split_lines(*file, 4);
  if (!lines) return fail(lines.error());
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes) return fail(bytes.error());
  // Payload: 2 bytes of mark, 8 of key id and 64 of signature. A second byte of "D" marks a
  // signature over the hash of the data.
  if (bytes->size() != 74 || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail("Invalid signature: expected 74 bytes with the algorithm mark Ed or ED");
  }
  if (!(*lines)[2].starts_with(trusted_prefix)) {
    return fail("Invalid signature: the third line must begin with \"trusted comment: \"");
  }
  auto global = decode_base64((*lines)[3]);
  if (!global) return fail(global.error());
  if (global->size() != 64) return fail("Invalid signature: the global signature must be 64 bytes");

  Signature signature;
  signature.prehashed = (*bytes)[1] == 'D';
  copy_bytes(signature.key_id, bytes->data() + 2);
  copy_bytes(signature.signature, bytes->data() + 10);
  signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
  copy_bytes(signature.global_signature, global->data());
  return signature;
}

Status verify_signature(std::string_view data, const Signature& signature, const PublicKey& key) {
  // A key mismatch is reported clearly, and in that case libsodium is never loaded.
  if (signature.key_id != key.key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  auto api = sodium();
  if (!api) return fail(api.error());
  const SodiumApi& library = **api;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int checked = -1;
  if (signature.prehashed) {
    // The hash is computed over the bytes in place: no second copy of a large download.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // This is an unkeyed hash with a 64-byte output (crypto_generichash_BYTES_MAX), which is what
    // the prehashed form signs.
    library.generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    checked =
        library.sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    checked = library.sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                           key.key.data());
  }
  if (checked != 0) return fail(std::string(verification_error));

  // The global message is the 64 signature bytes followed by the comment without its prefix. The
  // comment, and so the signed version, cannot change without this check failing.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (library.sign_verify_detached(signature.global_signature.data(),
                                   reinterpret_cast<const unsigned char*>(global_message.data()),
                                   global_message.size(), key.key.data()) != 0) {
    return fail(std::string(verification_error));
  }
  return {};
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                            bool required) {
  const auto signed_version = signed_version_field(trusted_comment);
  if (!signed_version) {
    if (!required) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  // Both sides go through parse_release_version, so leading "v"s drop out: a signed "v1.2.0"
  // matches an announced "1.2.0". Build metadata must match as well.
  auto a = parse_release_version(*signed_version);
  auto b = parse_release_version(announced);
  bool same = false;
  if (a && b) {
    same = a->major == b->major && a->minor == b->minor && a->patch == b->patch &&
           a->pre_release == b->pre_release && a->build == b->build;
  } else {
    // If either side does not parse, only identical text passes.
    same = *signed_version == announced;
  }
  if (same) return {};
  return fail("The update was signed for version " + std::string(*signed_version) +
              " but the update endpoint announced version " + std::string(announced) +
              ". The endpoint response may have been tampered with to force installing a "
              "different release.");
}

}  // namespace qvl::update
