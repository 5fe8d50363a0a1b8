/*
 * Turns host text into its serialised form. parse_host sends bracketed text to parse_ipv6 and
 * serialise_ipv6. Text for an opaque host is checked and percent-encoded byte by byte. Any other
 * text is a domain: plain ASCII is lower-cased in one pass; other text is percent-decoded, its
 * UTF-8 repaired and sent through domain_to_ascii, which uses one shared ICU UTS #46 handle. In
 * both cases a forbidden code point fails the host, and a numeric last label makes the result go
 * through parse_ipv4.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "url/codec.hpp"

namespace qvl::url::detail {
namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse the other C0 controls, '%' and DEL. Opaque hosts accept these,
// percent-encoding the controls and DEL.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

// Bytes of UTF-8: only ASCII is ever accepted, and no byte of another code point is ASCII.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // compress is the piece index where "::" stands, or -1 until one is seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) {
    return i < in.size() ? char32_t(static_cast<unsigned char>(in[i])) : kEof;
  };

  // A leading ':' must be part of "::". Pieces then start filling at 1, with piece 0 left zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // A ninth piece fails.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" fails.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece. A fifth digit leaves p on a hex digit, which fails below
    // because it is neither ':' nor the end.
    while (length < 4 && is_ascii_hex(at(p))) {
      const char32_t c = at(p);
      value = value * 0x10 + (is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits are read again as a decimal IPv4 number. That part needs two free pieces, so
      // piece may be at most 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces after "::" are moved to the end. In "1::2" the second ':' counts as a piece of its
  // own, so compress is 2 and the 2 lands in piece 2. The swap then moves it to piece 7, leaving
  // 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At piece 0 "::" is written in full. Anywhere else the previous piece has already written
      // one ':'.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (address[i] >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last nibble is always written: 0x00AB gives "ab"
      // and 0 gives "0".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----

// Values above 2^32 are all the same to the caller: too large.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves no digits and reads as 0. A lone "0" stays decimal. A leading 0 before more
  // digits means octal, so "010" is 8 and "08" fails.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = ascii_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping keeps value * radix from overflowing on long inputs. Any value above 2^32 fails in
    // parse_ipv4 whether clamped or not.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

// Text without dots gives one part. "a..b" gives an empty middle part, and "a." ends with an empty
// part.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<std::string> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  // Only one trailing empty part, from a trailing dot, is dropped. "1..2" still fails on its empty
  // part.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last must fit in one byte. The last number fills all the remaining bytes,
  // so its limit is 2^(8*(5-n)): 2^32 for one number and 2^8 for four.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Opaque hosts ----

std::optional<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    // Forbidden bytes fail the host. Other C0 controls, DEL and non-ASCII bytes are
    // percent-encoded, and '%' is kept.
    if (is_forbidden_host_code_point(b)) return std::nullopt;
    append_encoded_byte(out, b, EncodeSet::kC0Control);
  }
  return out;
}

// ---- Domains ----

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opened once and never changed afterwards; ICU allows concurrent use of a const UIDNA.
const UIDNA* uts46() {
  // A failed open stores a null handle, which every later call gets, so every non-ASCII domain
  // then fails.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// ICU always checks hyphens and DNS lengths; URLs want neither check.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
  // An all-ASCII domain is only lower-cased: its labels, "xn--" ones included, are taken as
  // written, as browsers do.
  bool ascii = true;
  for (const char c : utf8_domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    if (utf8_domain.empty()) return std::nullopt;
    std::string lower(utf8_domain);
    for (char& c : lower) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return lower;
  }

  const UIDNA* idna = uts46();
  // The limit keeps the buffer size, twice the input plus 64, within the int32_t lengths that ICU
  // takes.
  if (idna == nullptr || utf8_domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(utf8_domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, utf8_domain.data(), static_cast<int32_t>(utf8_domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs. The buffer is resized to that length and the
    // conversion runs again; a second overflow ends in failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Errors in the ignored set, such as an empty label or a leading hyphen, let the result
    // through. Any other error fails the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

bool ends_in_a_number(std::string_view in) {
  // Only the last label counts (the one before a single trailing dot), so no split is needed.
  if (in.empty()) return false;
  // "a.1." and "a.1" both have "1" as their last label.
  if (in.back() == '.') in.remove_suffix(1);
  const std::size_t dot = in.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  bool all_digits = !last.empty();
  for (const char c : last)
    all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  // A last label in hex or octal form, such as "0x1f" or "0x" alone, also counts.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // The bracketed text must end in ']'. What lies between the brackets is read as IPv6 only.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialise_ipv6(*address);
  }
  // Opaque hosts skip percent-decoding, IDNA and the IPv4 check.
  if (opaque) return parse_opaque_host(input);

  // Decoding again replaces bytes that percent-decoding left ill-formed.
  std::string domain;
  bool plain_ascii = true;
  for (const char c : input)
    plain_ascii = plain_ascii && c != '%' && static_cast<unsigned char>(c) < 0x80;
  if (plain_ascii) {
    // Lower-cased in the one copy; the same as domain_to_ascii does for ASCII.
    if (input.empty()) return std::nullopt;
    domain.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (is_forbidden_domain_code_point(c)) return std::nullopt;
      domain[i] = static_cast<char>(ascii_lower(c));
    }
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
  }
  // Without a '%' the input is already well-formed UTF-8, which the caller guarantees, so it goes
  // to IDNA unchanged.
  if (input.find('%') == std::string_view::npos) {
    domain.assign(input);
  } else {
    domain = percent_decode(input);
    if (!is_well_formed_utf8(domain)) domain = well_formed_utf8(domain);
  }

  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // The forbidden check runs on the result, so a decoded character is caught too: "a%2Fb" decodes
  // to "a/b" and fails on the '/'.
  for (const char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace qvl::url::detail
