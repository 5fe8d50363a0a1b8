#pragma once

#include "base/utf8.hpp"
// Text helpers shared by the URL parser and the host parser: UTF-8 in both directions and
// percent-encoding. Internal to the url module.

#include <array>
#include <string>
#include <string_view>

namespace qvl::url::detail {

// Code point value that stands for the end of the input.
inline constexpr char32_t kEof = 0xFFFFFFFF;

enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
};

constexpr bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0Control) return false;
  if (set == EncodeSet::kFragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::kQuery) return false;
  if (set == EncodeSet::kSpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::kPath) return false;
  // Userinfo.
  return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

// The same test for one byte, from a table: the parser's inner loops run on it.
inline bool byte_in_encode_set(unsigned char b, EncodeSet set) {
  static constexpr auto table = [] {
    std::array<std::array<bool, 256>, 6> t{};
    for (int s = 0; s < 6; ++s)
      for (int b = 0; b < 256; ++b) t[s][b] = in_encode_set(char32_t(b), EncodeSet(s));
    return t;
  }();
  return table[static_cast<int>(set)][b];
}

// Decodes UTF-8; every ill-formed sequence becomes one U+FFFD per maximal subpart, as browsers do.
std::u32string utf8_decode(std::string_view bytes);

using qvl::append_utf8;
using qvl::utf8_sequence;

// Appends c, percent-encoding its UTF-8 bytes when it is in `set`.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

// Appends one byte of well-formed UTF-8, percent-encoded when it is in `set`. Every byte of a
// non-ASCII code point is in every set, so byte by byte gives what code point by code point does.
inline void append_encoded_byte(std::string& out, unsigned char b, EncodeSet set) {
  if (!byte_in_encode_set(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kHex[b >> 4], kHex[b & 0x0F]};
  out.append(encoded, 3);
}

// True when the bytes are well-formed UTF-8, so utf8_decode would replace nothing.
bool is_well_formed_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, as utf8_decode reads them.
std::string well_formed_utf8(std::string_view bytes);

// Percent-decodes bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace qvl::url::detail
