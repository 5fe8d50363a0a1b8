#pragma once
// The update manifest the community serves at /launcher/latest.json, read strictly: every field
// of the right type, every platform entry usable, the date in RFC 3339.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/version.hpp"

namespace qvl::update {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as sent, checked to be RFC 3339
  // Without platforms: the one top-level entry, else the entries by platform key.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> entry;
};

// Platform keys this build looks for, in order.
inline constexpr std::string_view platform_keys[] = {"windows-x86_64-nsis", "windows-x86_64"};

// Reads the manifest body; the error text says what makes it unusable.
Result<UpdateManifest> parse_manifest(std::string_view body);

// The entry for this build: the top-level one, or the first platform key present.
Result<PlatformEntry> choose_entry(const UpdateManifest& manifest);

// Nothing when the text is an RFC 3339 date and time, else why not.
Status check_rfc3339(std::string_view text);

}  // namespace qvl::update
