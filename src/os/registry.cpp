#include "os/registry.hpp"

#include <cstddef>

#include "os/utf16.hpp"

namespace qvl::os {

Result<std::string> decode_registry_string(std::uint32_t type, std::string_view data) {
  if (type != registry_type::sz && type != registry_type::expand_sz &&
      type != registry_type::multi_sz) {
    return fail("not a string value");
  }

  // Little-endian code units; an odd last byte is no unit.
  std::u16string units;
  units.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    auto low = static_cast<unsigned char>(data[i]);
    auto high = static_cast<unsigned char>(data[i + 1]);
    units.push_back(static_cast<char16_t>(low | (high << 8)));
  }

  // Trailing NULs are terminators, not text.
  while (!units.empty() && units.back() == u'\0') units.pop_back();

  // In a multi-string value the NULs between the strings become line feeds.
  if (type == registry_type::multi_sz) {
    for (char16_t& u : units) {
      if (u == u'\0') u = u'\n';
    }
  }
  return utf16_to_utf8(units);
}

}  // namespace qvl::os
