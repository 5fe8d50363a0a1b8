/*
 * UTF-8 decoding and repair, percent-encoding of one code point and percent-decoding, for the URL
 * and host parsers. well_formed_utf8 re-encodes what utf8_decode gives, so both agree on where
 * U+FFFD goes.
 */
#include "url/codec.hpp"

namespace qvl::url::detail {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // lower and upper bound the next continuation byte. They narrow only for the byte after E0, ED,
  // F0 or F4, which excludes overlong forms, surrogates and values above U+10FFFF, and they go
  // back to 80 to BF after each continuation byte.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    // E2 41 gives U+FFFD and then 'A': the out-of-range byte is read again as a lead byte.
    if (b < lower || b > upper) {
      // The byte starts over without being consumed.
      out.push_back(0xFFFD);
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input gives one U+FFFD, as a lone trailing E2 does.
  if (needed != 0) out.push_back(0xFFFD);
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  for (std::size_t i = 0, bad = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, i, bad);
    // A zero length from utf8_sequence is taken as ill-formed and ends the scan.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string well_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char32_t c : utf8_decode(bytes)) append_utf8(out, c);
  return out;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // Upper-case hex: a space becomes "%20" and U+00E9 becomes "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

namespace {

// Called only after is_ascii_hex has accepted c, so anything that is not a digit or a lower-case
// letter is read as 'A' to 'F'.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The two digits must both be there, so "%4" or a '%' at the end is copied as it is; "%41"
    // becomes "A".
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace qvl::url::detail
