#pragma once
// UTF-8 <-> UTF-16 in one place: the registry decoder and the Windows backend's wide calls.

#include <string>
#include <string_view>

namespace qvl::os {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Bytes that are not well-formed UTF-8 become U+FFFD, one for each maximal bad subpart.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace qvl::os
