/*
 * Parses and checks an update manifest given as JSON text. The version is read from "version" or
 * "name", then optional notes and an optional pub_date checked by check_rfc3339. After that comes
 * either a "platforms" map of PlatformEntry or a single top-level url and signature. choose_entry
 * then takes the entry to use from whichever form was read.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace qvl::update {
namespace {

using nlohmann::json;

// A member that may be absent or null; anything else than a string is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto found = object.find(key);
  // A null member counts the same as an absent one.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(std::string("invalid type: `") + key + "` must be a string");
  return std::optional<std::string>(found->get<std::string>());
}

Status check_url(const std::string& text, const char* key) {
  // The only check is whether url::parse accepts the text.
  const auto parsed = url::parse(text);
  if (!parsed) return fail(std::string("invalid value for `") + key + "`: not an absolute URL");
  return {};
}

Result<PlatformEntry> read_platform_entry(const std::string& name, const json& value) {
  if (!value.is_object()) return fail("invalid type: platform `" + name + "` must be an object");
  // Type errors for both members are reported before either is reported as missing.
  auto url = optional_string(value, "url");
  if (!url) return fail(url.error());
  auto signature = optional_string(value, "signature");
  if (!signature) return fail(signature.error());
  if (!*url) return fail("missing field `url` in platform `" + name + "`");
  if (!*signature) return fail("missing field `signature` in platform `" + name + "`");
  if (auto valid = check_url(**url, "url"); !valid) return fail(valid.error());
  return PlatformEntry{std::move(**url), std::move(**signature)};
}

// Needs exactly `count` decimal digits starting at `at`. In "12:34", at 3 with count 2 gives 34.
// `out` is not meaningful when the result is false.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (text.size() < at + count) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// The month must be 1 to 12, which check_rfc3339 tests before calling. A year divisible by 100 is
// leap only when it is also divisible by 400.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Fixed layout: the date fills 0–9, 'T' sits at 10, the time fills 11–18, and any fraction starts
// at 19. Lowercase 't' and 'z' are accepted.
Status check_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  if (!digits(t, 0, 4, year) || t.size() < 5 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t.size() < 8 || t[7] != '-' || !digits(t, 8, 2, day)) {
    return fail("expected a date YYYY-MM-DD");
  }
  if (month < 1 || month > 12) return fail("the month is out of range");
  if (day < 1 || day > days_in_month(year, month)) return fail("the day is out of range");
  if (t.size() < 11 || (t[10] != 'T' && t[10] != 't')) return fail("expected \"T\" after the date");
  if (!digits(t, 11, 2, hour) || t.size() < 14 || t[13] != ':' || !digits(t, 14, 2, minute) ||
      t.size() < 17 || t[16] != ':' || !digits(t, 17, 2, second)) {
    return fail("expected a time HH:MM:SS");
  }
  if (hour > 23) return fail("the hour is out of range");
  if (minute > 59) return fail("the minute is out of range");
  // 60 is allowed so that a leap second passes.
  if (second > 60) return fail("the second is out of range");
  std::size_t at = 19;
  // The fraction may have any number of digits, but at least one.
  if (at < t.size() && t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return fail("expected digits after the decimal point");
  }
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int offset_hour, offset_minute;
    // The offset takes six characters, from the sign through the minutes, hence at += 6.
    if (!digits(t, at + 1, 2, offset_hour) || t.size() < at + 4 || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, offset_minute)) {
      return fail("expected an offset +HH:MM");
    }
    if (offset_hour > 23 || offset_minute > 59) return fail("the offset is out of range");
    at += 6;
  } else {
    return fail("expected \"Z\" or an offset");
  }
  // Nothing may follow the zone.
  if (at != t.size()) return fail("unexpected characters after the date and time");
  return {};
}

Result<UpdateManifest> parse_manifest(std::string_view body) {
  // Repeated keys: the parser keeps the last occurrence.
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::exception& error) {
    // Syntax errors become a failure carrying the library's message.
    return fail(error.what());
  }
  if (!doc.is_object()) return fail("invalid type: the manifest must be a JSON object");

  if (doc.contains("version") && doc.contains("name")) {
    return fail("the manifest holds both `version` and `name`");
  }
  // "name" is used only when present. Since both keys were refused above, the two cannot clash.
  const char* version_key = doc.contains("name") ? "name" : "version";
  auto version_member = doc.find(version_key);
  if (version_member == doc.end()) return fail("missing field `version`");
  if (!version_member->is_string()) {
    return fail(std::string("invalid type: `") + version_key + "` must be a string");
  }
  const std::string version_text = version_member->get<std::string>();

  UpdateManifest manifest;
  auto parsed = parse_release_version(version_text);
  if (!parsed) return fail("invalid value for `version`: " + parsed.error());
  manifest.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    if (auto valid = check_rfc3339(**pub_date); !valid) {
      return fail("invalid value for `pub_date`: " + valid.error());
    }
  }
  manifest.pub_date = std::move(*pub_date);

  auto platforms = doc.find("platforms");
  // A null "platforms" counts as absent, so the single top-level form is read.
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type: `platforms` must be an object");
    // An empty object still makes an empty map, for which choose_entry finds nothing.
    manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_platform_entry(key, value);
      if (!entry) return fail(entry.error());
      manifest.platforms->insert_or_assign(key, std::move(*entry));
    }
    // With platforms, the top-level url and signature are not read, and `entry` stays empty.
    return manifest;
  }

  auto url = optional_string(doc, "url");
  if (!url) return fail(url.error());
  auto signature = optional_string(doc, "signature");
  if (!signature) return fail(signature.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  if (auto valid = check_url(**url, "url"); !valid) return fail(valid.error());
  manifest.entry = PlatformEntry{std::move(**url), std::move(**signature)};
  return manifest;
}

Result<PlatformEntry> choose_entry(const UpdateManifest& manifest) {
  // parse_manifest sets `entry` whenever it leaves `platforms` empty, so this dereference relies
  // on that.
  if (!manifest.platforms) return *manifest.entry;
  // Keys are tried in the order of platform_keys, and the first one present wins.
  for (std::string_view key : platform_keys) {
    auto found = manifest.platforms->find(std::string(key));
    if (found != manifest.platforms->end()) return found->second;
  }
  return fail(
      "the platform `windows-x86_64-nsis` was not found in the response `platforms` object, "
      "nor was the fallback platform `windows-x86_64`");
}

}  // namespace qvl::update
