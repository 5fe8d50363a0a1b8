// Reads arbitrary bytes as an update manifest. Whatever is read must be JSON, its version must
// survive being written out and read again, and choosing the entry must answer, not crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto manifest = qvl::update::parse_manifest(input);
  if (!manifest) return 0;
  if (!nlohmann::json::accept(input)) std::abort();
  auto again = qvl::update::parse_release_version(manifest->version.text());
  if (!again || qvl::update::compare_versions(*again, manifest->version) != 0) std::abort();
  if (manifest->pub_date && !qvl::update::check_rfc3339(*manifest->pub_date)) std::abort();
  auto entry = qvl::update::choose_entry(*manifest);
  if (!manifest->platforms && !entry) std::abort();
  return 0;
}
