/*
 * Tests the readers behind an update check. parse_release_version and the version order decide
 * whether a release is newer. parse_manifest and choose_entry read the endpoint's JSON, and
 * check_rfc3339 validates the publication date. parse_manifest checks every platform entry and
 * each optional field it finds. choose_entry then picks the entry for this build.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "update/manifest.hpp"
#include "update/version.hpp"

namespace qvl::update {
namespace {

// Parses a version the test expects to be valid; on failure it records the error and returns a
// default SemanticVersion so the loop continues.
SemanticVersion v(std::string_view text) {
  auto parsed = parse_release_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : SemanticVersion{};
}

// Against 0.1.2, leading "v"s are dropped even when repeated, and build identifiers count, so
// 0.1.2+1 is newer. Parts compare as numbers: 0.1.10 beats 0.1.2. A pre-release ranks below only
// its own core, so 0.1.3-alpha is newer and 0.1.2-rc.1 is not.
TEST(VersionOrder, NewerThanTheRunningVersion) {
  struct Case {
    std::string_view release;
    bool newer;
  } cases[] = {
      {"0.1.3", true},   {"0.2.0", true},   {"1.0.0", true},         {"0.1.2+1", true},
      {"v0.2.0", true},  {"vv0.1.3", true}, {"0.1.2+build.7", true}, {"0.1.2", false},
      {"v0.1.2", false}, {"0.1.1", false},  {"0.1.2-rc.1", false},   {"0.0.9", false},
      {"0.1.10", true},  {"0.10.0", true},  {"0.1.3-alpha", true},
  };
  const SemanticVersion running = v("0.1.2");
  for (const auto& c : cases) EXPECT_EQ(is_newer(v(c.release), running), c.newer) << c.release;
}

// Numeric identifiers compare by value (2 < 10) and sort below alphanumeric ones. A list that is a
// prefix of a longer one is lower. A release beats its pre-releases, and build identifiers rank
// above the bare release and below the next patch.
TEST(VersionOrder, PreReleaseAndBuildIdentifiers) {
  // Each is below the next.
  const std::string_view ascending[] = {
      "1.0.0-1",       "1.0.0-2",          "1.0.0-10",   "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",      "1.0.0+1",
      "1.0.0+2",       "1.0.0+10",         "1.0.0+a",    "1.0.0+a.b",
      "1.0.1",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(compare_versions(v(ascending[i]), v(ascending[i + 1])), 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(v(ascending[i + 1]), v(ascending[i])), 0);
  }
  // Equal texts, build part included, compare as zero.
  EXPECT_EQ(compare_versions(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x")), 0);
}

// Refused: too few or too many parts, leading zeros, empty identifiers, a capital V, surrounding
// spaces and non-numeric parts.
TEST(VersionOrder, InvalidTexts) {
  for (std::string_view text : {"", "v", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                                "V1.0.0", " 1.0.0", "1.0.0 ", "1.0.0-a..b", "x.y.z"}) {
    EXPECT_FALSE(parse_release_version(text).ok()) << text;
  }
}

// The top-level url and signature pair for manifests without platforms.
constexpr std::string_view url_sig = R"("url":"https://h.example/a.exe","signature":"c2ln")";

// The manifest version loses its "v", unknown keys such as "extra" are ignored, and the Windows
// entry beats the Linux one.
TEST(Manifest, ReadsEveryField) {
  auto m = parse_manifest(R"({"version":"v1.4.0","notes":"n","pub_date":"2025-06-01T12:00:00Z",)"
                          R"("platforms":{"windows-x86_64":{"url":"https://h.example/b.exe",)"
                          R"("signature":"s2"},"linux-x86_64":{"url":"https://h.example/c",)"
                          R"("signature":"s3"}},"extra":[1,2]})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.text(), "1.4.0");
  EXPECT_EQ(m->notes, "n");
  auto entry = choose_entry(*m);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->url, "https://h.example/b.exe");
  EXPECT_EQ(entry->signature, "s2");
}

// "windows-x86_64-nsis" is chosen even when listed second. With neither Windows key, the error
// names both. Without platforms, the top-level pair is the entry.
TEST(Manifest, PlatformKeysInOrder) {
  auto both =
      parse_manifest(R"({"version":"1.0.0","platforms":{)"
                     R"("windows-x86_64":{"url":"https://h.example/2","signature":"b"},)"
                     R"("windows-x86_64-nsis":{"url":"https://h.example/1","signature":"a"}}})");
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(choose_entry(*both)->signature, "a");

  auto other = parse_manifest(
      R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://h.example/1","signature":"a"}}})");
  ASSERT_TRUE(other.ok());
  auto none = choose_entry(*other);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("windows-x86_64-nsis"), std::string::npos);
  EXPECT_NE(none.error().find("`windows-x86_64`"), std::string::npos);

  auto flat = parse_manifest(std::string(R"({"version":"1.0.0",)") + std::string(url_sig) + "}");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(choose_entry(*flat)->url, "https://h.example/a.exe");
  // With platforms, the top-level pair is ignored, whatever its type.
  auto ignored = parse_manifest(
      R"({"version":"1.0.0","url":5,"platforms":{"windows-x86_64":{"url":"https://h.example/1","signature":"a"}}})");
  ASSERT_TRUE(ignored.ok()) << ignored.error();
}

// Each body must fail with an error containing the text. A null or missing url or signature is
// reported by name, url must parse as a URL, and invalid UTF-8 is a parse error.
TEST(Manifest, UnusableDocuments) {
  struct Case {
    std::string body;
    std::string_view error;  // a part of the text
  } cases[] = {
      {"", "parse error"},
      {"[]", "must be a JSON object"},
      {"null", "must be a JSON object"},
      {R"({"version":"1.0.0")", "parse error"},
      {R"({"notes":null})", "missing field `version`"},
      {R"({"version":2})", "invalid type: `version`"},
      {R"({"version":null})", "invalid type: `version`"},
      {R"({"version":"1.0.0","name":"1.0.0"})", "both `version` and `name`"},
      {R"({"version":"1.0"})", "invalid value for `version`"},
      {R"({"version":"V1.0.0"})", "invalid value for `version`"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":null,"signature":null})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"not a url","signature":"s"})", "invalid value for `url`"},
      {R"({"version":"1.0.0","url":"https://h.example/a","signature":7})", "invalid type"},
      {R"({"version":"1.0.0","notes":5,)" + std::string(url_sig) + "}", "invalid type: `notes`"},
      {R"({"version":"1.0.0","pub_date":"yesterday",)" + std::string(url_sig) + "}",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","pub_date":5,)" + std::string(url_sig) + "}", "invalid type"},
      {R"({"version":"1.0.0","platforms":[]})", "`platforms` must be an object"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h.example/a"}}})",
       "missing field `signature`"},
      // An unusable entry for another platform spoils the whole manifest.
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h.example/a","signature":"s"},)"
       R"("linux-x86_64":{"signature":"s"}}})",
       "missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":null}})", "must be an object"},
      {"{\"version\":\"1.0.0\",\"notes\":\"\xff\"}", "parse error"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m.ok()) << c.body;
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.body << " -> " << m.error();
  }
}

// A repeated key keeps its last value instead of failing.
TEST(Manifest, RepeatedKeyLastWins) {
  auto m = parse_manifest(std::string(R"({"version":"0.2.0","version":"0.3.0",)") +
                          std::string(url_sig) + "}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.text(), "0.3.0");
}

// "name" stands in for "version", and a null optional field counts as missing, so a null platforms
// falls back to the top-level pair.
TEST(Manifest, NullsAreAbsent) {
  auto m = parse_manifest(std::string(R"({"name":"0.2.0","notes":null,"pub_date":null,)"
                                      R"("platforms":null,)") +
                          std::string(url_sig) + "}");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version.text(), "0.2.0");
  EXPECT_FALSE(m->notes);
}

// Accepted: lowercase t and z, second 60, a leap day in a leap year, fractions with digits, year
// 0000. Refused: missing parts or offset, a space separator, impossible month, day or time values,
// an empty fraction, a one-digit or out-of-range offset hour, and trailing text.
TEST(Rfc3339, Dates) {
  for (std::string_view good :
       {"2025-06-01T12:00:00Z", "2025-06-01t12:00:00z", "2024-02-29T23:59:60+05:30",
        "2025-06-01T12:00:00.123456-08:00", "0000-01-01T00:00:00Z"}) {
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  }
  for (std::string_view bad :
       {"", "2025-06-01", "2025-06-01 12:00:00Z", "2025-13-01T12:00:00Z", "2025-02-29T12:00:00Z",
        "2025-06-31T00:00:00Z", "2025-06-01T24:00:00Z", "2025-06-01T12:60:00Z",
        "2025-06-01T12:00:00", "2025-06-01T12:00:00.Z", "2025-06-01T12:00:00+5:30",
        "2025-06-01T12:00:00Z ", "25-06-01T12:00:00Z", "2025-06-01T12:00:00+24:00"}) {
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace qvl::update
