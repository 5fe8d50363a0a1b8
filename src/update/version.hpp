#pragma once
// Release versions: Semantic Versioning 2.0.0 text with optional leading "v"s, and the order in
// which a release counts as newer than the running program.

#include <string_view>

#include "base/result.hpp"
#include "shell/context.hpp"

namespace qvl::update {

using shell::SemanticVersion;

// The text without its leading lower-case "v"s, read as a semantic version.
Result<SemanticVersion> parse_release_version(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b`: numbers, then the
// pre-release (none sorts after any), then the build metadata (none sorts before any).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

inline bool is_newer(const SemanticVersion& release, const SemanticVersion& running) {
  return compare_versions(release, running) > 0;
}

}  // namespace qvl::update
