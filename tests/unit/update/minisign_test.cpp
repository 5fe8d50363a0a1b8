/*
 * Tests reading and checking minisign signatures made with keys from the real minisign tool. Two
 * key pairs are created once per suite. check() runs the updater's chain: read the Base64 public
 * key, read the Base64 signature file, then verify the data, returning the first step's error. The
 * cases cover prehashed and legacy signatures, CRLF files, one-byte tampering in each signed part,
 * the wrong key, malformed files and keys, and the rule tying the signed version to the announced
 * one.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "minisign_tool.hpp"

namespace qvl::update {
namespace {

using testing::base64;
using testing::MinisignKey;

constexpr std::string_view verification_failed = "The signature verification failed";

class Minisign : public ::testing::Test {
 protected:
  // Each key runs the external tool, so keys are made once per suite and freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    other_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  Status check(std::string_view data, const std::string& signature_b64,
               const std::string& pubkey_b64) {
    auto key = read_public_key(pubkey_b64);
    if (!key) return fail(key.error());
    auto signature = read_signature(signature_b64);
    if (!signature) return fail(signature.error());
    return verify_signature(data, *signature, *key);
  }
  static MinisignKey* key_;
  static MinisignKey* other_;
  const std::string data_ = "MZ the installer \x01\x02\x03";
};
MinisignKey* Minisign::key_ = nullptr;
MinisignKey* Minisign::other_ = nullptr;

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  // With legacy set the tool signs with -l; read_signature then reports prehashed as false, and
  // both forms must verify.
  for (bool legacy : {false, true}) {
    const std::string sig = key_->signature(data_, "timestamp:1\tfile:x\tversion:0.2.0", legacy);
    auto parsed = read_signature(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:x\tversion:0.2.0");
    EXPECT_TRUE(check(data_, sig, key_->pubkey_setting()).ok()) << legacy;
  }
}

// A '\r' goes before every '\n', so each line ends in CRLF before encoding.
TEST_F(Minisign, CrLfLinesAreRead) {
  std::string file = key_->signature_file(data_, "version:0.2.0");
  std::string crlf;
  for (char c : file) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(check(data_, base64(crlf), key_->pubkey_setting()).ok());
}

TEST_F(Minisign, SingleByteTamperingIsRefused) {
  for (bool legacy : {false, true}) {
    const std::string file = key_->signature_file(data_, "version:0.2.0", legacy);
    const std::string pub = key_->pubkey_setting();

    std::string other_data = data_;
    // Flipping the lowest bit of one data byte must make verification fail.
    other_data[5] ^= 0x01;
    EXPECT_EQ(check(other_data, base64(file), pub).error(), verification_failed);

    // The lines, decoded, with one byte changed and encoded again.
    const std::size_t l1 = file.find('\n'), l2 = file.find('\n', l1 + 1),
                      l3 = file.find('\n', l2 + 1), l4 = file.find('\n', l3 + 1);
    // Decodes the Base64 line between from and to, flips the lowest bit of the given byte and
    // splices the re-encoded line back, keeping the file well formed. The buffer holds 74 bytes
    // for the second line and 64 for the fourth.
    auto reencode_line = [&](std::size_t from, std::size_t to, std::size_t byte) {
      std::string decoded(from == l1 + 1 ? 74 : 64, '\0');
      std::size_t n = 0;
      sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        file.data() + from, to - from, nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL);
      decoded[byte] ^= 0x01;
      return file.substr(0, from) + base64(decoded) + file.substr(to);
    };
    // The signature bytes, the key id, the global signature.
    EXPECT_EQ(check(data_, base64(reencode_line(l1 + 1, l2, 40)), pub).error(),
              verification_failed);
    // Byte 3 lies in the key id, so the wrong-key message comes instead of a failed check; byte 40
    // lies in the signature bytes.
    EXPECT_EQ(check(data_, base64(reencode_line(l1 + 1, l2, 3)), pub).error(),
              "The signature was created with a different key than the one provided");
    EXPECT_EQ(check(data_, base64(reencode_line(l3 + 1, l4, 0)), pub).error(), verification_failed);
    // The trusted comment.
    std::string comment = file;
    // Editing the trusted comment without signing again must fail, because the global signature
    // covers it.
    comment[comment.find("0.2.0")] = '1';
    EXPECT_EQ(check(data_, base64(comment), pub).error(), verification_failed);
  }
}

TEST_F(Minisign, AnotherKeyIsRefused) {
  const std::string sig = other_->signature(data_, "version:0.2.0");
  EXPECT_EQ(check(data_, sig, key_->pubkey_setting()).error(),
            "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, MalformedFilesAreRefused) {
  const std::string file = key_->signature_file(data_, "version:0.2.0");
  const std::string pub = key_->pubkey_setting();
  const std::size_t l2 = file.find('\n', file.find('\n') + 1);
  // Refused: empty text, too few lines, a short global signature, Base64 with extra or missing
  // characters or a leading space, an extra line, a signature line that decodes too short, and
  // "trusted" written in capitals.
  const std::string cases[] = {
      "",
      base64(file.substr(0, l2 + 1)),            // two lines only
      base64(file.substr(0, file.size() - 10)),  // the global signature cut short
      base64(file) + "=",                        // re-encoded: extra padding
      base64(file).substr(0, base64(file).size() - 1),
      " " + base64(file),
      base64(file + "extra line\n"),
      base64("untrusted comment: x\nRWQ=\ntrusted comment: x\nAAAA\n"),
      base64(std::string(file).replace(file.find("\ntrusted comment: ") + 1, 7, "TRUSTED")),
  };
  for (const auto& sig : cases) EXPECT_FALSE(check(data_, sig, pub).ok()) << sig;

  // Public keys of the wrong length or mark.
  auto key_line = [](std::string bytes) {
    return base64("untrusted comment: k\n" + base64(bytes) + "\n");
  };
  EXPECT_FALSE(read_public_key(key_line(std::string(41, 'E'))).ok());
  EXPECT_FALSE(read_public_key(key_line(std::string(43, 'E'))).ok());
  EXPECT_FALSE(read_public_key(key_line("Xd" + std::string(40, '\0'))).ok());
  EXPECT_TRUE(read_public_key(key_line("Ed" + std::string(40, '\0'))).ok());
  EXPECT_FALSE(read_public_key("not base64!").ok());
  EXPECT_EQ(read_public_key("not base64!").error(), "Invalid encoding in minisign data");
}

// The first "version:" field of the TAB-separated comment is compared, with a leading "v" dropped.
// A build or pre-release suffix makes it differ, and texts that are not versions must simply be
// equal. A missing field, including one under another name such as "myversion", fails only when
// required.
TEST(SignedVersion, MustMatchTheAnnouncedVersion) {
  const std::string mismatch =
      "The update was signed for version 0.2.1 but the update endpoint announced version 0.2.0. "
      "The endpoint response may have been tampered with to force installing a different "
      "release.";
  const std::string missing =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
      "`requireSignedVersion`.";
  struct Case {
    std::string_view comment, announced;
    bool required;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1\tfile:a\tversion:0.2.0", "0.2.0", true, ""},
      {"version:v0.2.0", "0.2.0", true, ""},
      {"version:0.2.1", "0.2.0", true, mismatch},
      {"version:0.2.1\tversion:0.2.0", "0.2.0", true, mismatch},  // the first field counts
      {"version:0.2.0+b", "0.2.0", true, "x"},
      {"version:0.2.0-rc.1", "0.2.0", true, "x"},
      {"version:banana", "banana", true, ""},  // neither is a version: equal texts pass
      {"version:", "0.2.0", true, "x"},
      {"timestamp:1\tfile:a", "0.2.0", true, missing},
      {"timestamp:1\tfile:a", "0.2.0", false, ""},
      {"myversion:0.2.0", "0.2.0", true, missing},
      {"", "0.2.0", true, missing},
  };
  for (const auto& c : cases) {
    auto status = check_signed_version(c.comment, c.announced, c.required);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.comment << ": " << status.error();
    } else {
      ASSERT_FALSE(status.ok()) << c.comment;
      // The "x" marker accepts any error text.
      if (c.error != "x") {
        EXPECT_EQ(status.error(), c.error) << c.comment;
      }
    }
  }
}

}  // namespace
}  // namespace qvl::update
