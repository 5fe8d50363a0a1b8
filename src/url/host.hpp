#pragma once
// Host parsing for the URL parser: domains (through IDNA), IPv4, IPv6 and opaque hosts.
// Internal to the url module.

#include <optional>
#include <string>
#include <string_view>

namespace qvl::url::detail {

// Parses a host given as well-formed UTF-8 and returns it serialised (IPv6 in brackets); none on
// failure. `opaque` is true for URLs whose scheme is not special.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

// True when the last label (before one trailing dot) is a number: the host is then IPv4.
bool ends_in_a_number(std::string_view domain);

// Domain to ASCII: an ASCII domain is lower-cased; any other goes through UTS #46 ToASCII with
// the flags browsers use for URLs. None on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace qvl::url::detail
