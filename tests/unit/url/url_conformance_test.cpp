// The web platform's own URL conformance data: every case of urltestdata.json and toascii.json
// runs as one test.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace qvl::url {
namespace {

using nlohmann::json;

// One case from either file. `load_error` is set instead when the data could not be read, so
// that a missing file shows up as one failing test with the reason.
struct Case {
  std::string load_error;
  std::size_t index = 0;
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  // urltestdata.json: the URL API's getters, in kGetters order; toascii.json: the host.
  std::vector<std::string> expected;
  std::optional<std::string> output;
};

const char* const kGetters[] = {"href",     "protocol", "username", "password", "host",
                                "hostname", "port",     "pathname", "search",   "hash"};

std::optional<json> read_json(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::exception& e) {
    error = path + ": " + e.what();
    return std::nullopt;
  }
}

std::vector<Case> load(const std::string& file) {
  std::string error;
  const auto data = read_json(std::string(QVL_TESTDATA_DIR) + "/" + file, error);
  if (!data || !data->is_array()) {
    Case c;
    c.load_error = error.empty() ? file + " is not a JSON array" : error;
    return {c};
  }
  std::vector<Case> cases;
  try {
    for (std::size_t i = 0; i < data->size(); ++i) {
      const json& entry = (*data)[i];
      if (!entry.is_object()) continue;  // comments
      Case c;
      c.index = i;
      c.input = entry.at("input").get<std::string>();
      if (entry.contains("base") && entry["base"].is_string()) c.base = entry["base"];
      c.failure = entry.value("failure", false);
      if (!c.failure && entry.contains("href")) {
        for (const char* getter : kGetters)
          c.expected.push_back(entry.at(getter).get<std::string>());
      }
      if (entry.contains("output") && entry["output"].is_string()) c.output = entry["output"];
      cases.push_back(std::move(c));
    }
  } catch (const json::exception& e) {
    Case c;
    c.load_error = file + ": unexpected case layout: " + e.what();
    return {c};
  }
  return cases;
}

std::string describe(const Case& c) {
  std::string text = "input " + json(c.input).dump();
  text += c.base ? " against " + json(*c.base).dump() : " without base";
  return text;
}

// Shown by GoogleTest in place of a byte dump.
void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.load_error.empty() ? describe(c) : c.load_error);
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.load_error.empty() ? "case_" + std::to_string(info.param.index) : "load_error";
}

// The URL API's getters, from the record.
std::string host_getter(const Url& url) {
  std::string host(url.host_or_empty());
  if (url.host && url.port) host += ":" + std::to_string(*url.port);
  return host;
}

std::string prefixed(char prefix, const std::optional<std::string>& part) {
  return part && !part->empty() ? prefix + *part : std::string();
}

// ---- urltestdata.json ----

class UrlTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlTestData, Parses) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE(describe(c));

  std::optional<Url> base;
  if (c.base) {
    base = parse(*c.base);
    if (!base) {
      EXPECT_TRUE(c.failure) << "the base does not parse";
      return;
    }
  }
  const auto url = parse(c.input, base ? &*base : nullptr);
  if (c.failure) {
    EXPECT_FALSE(url.has_value()) << "expected failure, got " << url->href();
    return;
  }
  ASSERT_EQ(c.expected.size(), std::size(kGetters));
  ASSERT_TRUE(url.has_value()) << "expected " << c.expected[0];

  const std::string actual[] = {
      url->href(),
      url->scheme + ":",
      url->username,
      url->password,
      host_getter(*url),
      std::string(url->host_or_empty()),
      url->port ? std::to_string(*url->port) : "",
      url->path,
      prefixed('?', url->query),
      prefixed('#', url->fragment),
  };
  for (std::size_t i = 0; i < std::size(kGetters); ++i) {
    EXPECT_EQ(actual[i], c.expected[i]) << kGetters[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(load("urltestdata.json")), case_name);

// ---- toascii.json: the host of "https://<input>/x" ----

// Known differences: ICU 72 (Debian 12) carries the IDNA mapping table of Unicode 15.0. The data
// follows UTS #46 15.1 and later, which made U+180E and U+206B ignored, gave U+04C0, U+2183 and
// U+2F868 a mapping (ICU 72 rejects them as disallowed) and maps U+1E9E to U+00DF instead of "ss".
// These cases are skipped, with the reason, only while the installed ICU still gives the old
// answer.
const char* const kOlderIdnaTable[] = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

bool is_known_difference(const std::string& input) {
  for (const char* known : kOlderIdnaTable) {
    if (input == known) return true;
  }
  return false;
}

class ToAsciiData : public testing::TestWithParam<Case> {};

TEST_P(ToAsciiData, HostBecomesAscii) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE("host " + json(c.input).dump());

  const auto url = parse("https://" + c.input + "/x");
  if (!c.output) {
    EXPECT_FALSE(url.has_value()) << "expected failure, got " << url->href();
    return;
  }
  const std::string& expected = *c.output;
  if (is_known_difference(c.input) && (!url || url->host_or_empty() != expected)) {
    GTEST_SKIP() << "known difference: the installed ICU's IDNA table predates UTS #46 15.1 (got "
                 << (url ? url->href() : std::string("failure")) << ")";
  }
  ASSERT_TRUE(url.has_value()) << "expected host " << expected;
  EXPECT_EQ(url->host_or_empty(), expected);
  EXPECT_EQ(url->path, "/x");
  EXPECT_EQ(url->href(), "https://" + expected + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(load("toascii.json")), case_name);

}  // namespace
}  // namespace qvl::url
