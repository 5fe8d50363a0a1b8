#include "update/version.hpp"

#include <algorithm>

#include "shell/semver.hpp"

namespace qvl::update {
namespace {

bool is_numeric(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Identifier by identifier: numbers by value and below words, words in ASCII order, and a list
// that is the start of a longer one below it.
int compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const std::size_t a_dot = a.find('.'), b_dot = b.find('.');
    const std::string_view x = a.substr(0, a_dot), y = b.substr(0, b_dot);
    const bool x_num = is_numeric(x), y_num = is_numeric(y);
    int order = 0;
    if (x_num && y_num) {
      // Without leading zeros the longer number is the larger; build metadata may have them.
      const std::string_view xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      order = xs.size() != ys.size() ? (xs.size() < ys.size() ? -1 : 1) : xs.compare(ys);
    } else if (x_num != y_num) {
      order = x_num ? -1 : 1;
    } else {
      order = x.compare(y);
    }
    if (order != 0) return order < 0 ? -1 : 1;
    a = a_dot == std::string_view::npos ? std::string_view() : a.substr(a_dot + 1);
    b = b_dot == std::string_view::npos ? std::string_view() : b.substr(b_dot + 1);
  }
}

int compare_numbers(unsigned a, unsigned b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Result<SemanticVersion> parse_release_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return shell::parse_semantic_version(text);
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

}  // namespace qvl::update
