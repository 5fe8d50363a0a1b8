/*
 * Parses URL strings into records and writes them back out. parse calls basic_parse, which first
 * cleans the input with preprocess. It then tries parse_simple, a one-pass parse for plain http(s)
 * addresses, and otherwise runs a byte-level state machine that fills a Record, a Url plus a flag
 * for special schemes. The path is kept as one serialised string, which dot segments edit through
 * shorten_path. Hosts go to detail::parse_host, and the other parts are percent-encoded byte by
 * byte with runs copied in bulk. href writes the record back as text.
 */
#include "url/url.hpp"

#include <array>
#include <vector>

#include "url/codec.hpp"
#include "url/host.hpp"

namespace qvl::url {
namespace {

using detail::append_encoded_byte;
using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::kEof;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The record while parsing: the URL itself, its path kept serialised ("/a/b", empty for no
// segments, or the opaque path) so that long paths are built in place.
struct Record : Url {
  // Set only through set_scheme, which keeps it in step with scheme. It changes how backslashes,
  // empty hosts and queries are handled below.
  bool special = false;

  void set_scheme(std::string_view name) {
    scheme.assign(name);
    special = is_special_scheme(scheme);
  }
};

// The first segment of a serialised path that has at least one.
std::string_view first_segment(std::string_view path) {
  // The path must start with '/': "/C:/x" gives "C:" and "/a" gives "a".
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

bool has_one_segment(std::string_view path) {
  // True for "/a" and "/", false for "" and "/a/b".
  return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a is lower-cased, so b must already be given in lower case.
    if (ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  // Matches ".", "%2e" and "%2E".
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  // Matches "..", ".%2E", "%2e." and "%2E%2e", among other case forms.
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// "/a/b" becomes "/a" and "/a" becomes "". A file path of just "/C:" stays as it is, so ".." never
// removes the drive letter.
void shorten_path(Record& url) {
  if (url.scheme == "file" && has_one_segment(url.path) &&
      is_normalized_windows_drive_letter(first_segment(url.path))) {
    return;
  }
  if (!url.path.empty()) url.path.erase(url.path.rfind('/'));
}

bool is_c0_or_space(unsigned char c) {
  // Covers every C0 control and the space.
  return c <= 0x20;
}

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Well-formed UTF-8 without leading and trailing C0 controls and spaces and without tabs and
// newlines: a view of the input itself when it needs none of this, else of `storage`. Making
// the bytes well-formed first keeps a tab inside a broken sequence from joining its halves.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // One pass tells whether anything but trimming is needed.
  static constexpr auto kind = [] {
    // Bit 1 marks non-ASCII bytes and bit 2 marks tabs and newlines. OR-ing them over the input
    // tells which of the two later passes can be skipped.
    std::array<unsigned char, 256> k{};
    for (int b = 0x80; b < 256; ++b) k[b] = 1;
    k['\t'] = k['\n'] = k['\r'] = 2;
    return k;
  }();
  unsigned char seen = 0;
  for (const char c : input) seen |= kind[static_cast<unsigned char>(c)];
  // Only input with a non-ASCII byte can be ill-formed, so pure ASCII input skips the check.
  if ((seen & 1) != 0 && !detail::is_well_formed_utf8(input)) {
    storage = detail::well_formed_utf8(input);
    input = storage;
  }
  // Trimming comes after the repair. The bytes of U+FFFD are all above 0x20, so a repaired
  // sequence is never trimmed.
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front())))
    input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back())))
    input.remove_suffix(1);
  if ((seen & 2) == 0) return input;
  // out is built before storage is replaced, because input may be a view of storage.
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (!is_tab_or_newline(c)) out.push_back(c);
  }
  storage = std::move(out);
  return storage;
}

// End of the run of bytes from `from` that need no decision of the state machine: `stop` says
// which bytes end it.
template <class Stop>
std::size_t run_end(std::string_view input, std::size_t from, Stop stop) {
  std::size_t end = from;
  while (end < input.size() && !stop(static_cast<unsigned char>(input[end]))) ++end;
  return end;
}

// Appends the run from `from` of bytes that `set` leaves as they are and that `also_stop` does
// not stop at; returns where it ended.
template <class Stop>
std::size_t append_plain_run(std::string& out, std::string_view input, std::size_t from,
                             EncodeSet set, Stop also_stop) {
  // The run ends at the first byte that needs encoding or that also_stop names. The caller handles
  // that byte in a step of its own.
  const std::size_t end = run_end(input, from, [&](unsigned char b) {
    return detail::byte_in_encode_set(b, set) || also_stop(b);
  });
  out.append(input.data() + from, end - from);
  return end;
}

// One state per parser step. Each case decides on the current byte and can step p back with --p,
// so the next state sees the same byte again.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_simple_host_byte(unsigned char b) {
  // A host made only of these bytes needs no percent-decoding or IDNA, because domain_to_ascii
  // only lower-cases ASCII text.
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_';
}

// The common shape of the addresses a web view meets, "http(s)://host[:port][/path][?q][#f]"
// with a plain domain and no dot segments, in one pass. Anything else answers false and goes to
// the state machine, which gives the same record for everything this accepts.
bool parse_simple(std::string_view input, Record& url) {
  std::size_t p;
  if (input.starts_with("https://")) {
    p = 8;
  } else if (input.starts_with("http://")) {
    p = 7;
  } else {
    return false;
  }
  const std::size_t host_start = p;
  while (p < input.size() && is_simple_host_byte(static_cast<unsigned char>(input[p]))) ++p;
  const std::size_t host_end = p;
  if (host_end == host_start) return false;
  std::optional<std::uint16_t> port;
  if (p < input.size() && input[p] == ':') {
    const std::size_t digits = ++p;
    std::uint32_t value = 0;
    // At most five digits are read. A sixth digit stays at p and fails the check below, as does a
    // value over 65535 such as 70000.
    while (p < input.size() && is_ascii_digit(static_cast<unsigned char>(input[p])) &&
           p - digits < 5) {
      value = value * 10 + static_cast<std::uint32_t>(input[p] - '0');
      ++p;
    }
    if (p == digits || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
  }
  // The host must end at the end of input, '/', '?' or '#'. Userinfo, brackets, '%', non-ASCII
  // bytes and backslashes all go to the state machine.
  if (p < input.size() && input[p] != '/' && input[p] != '?' && input[p] != '#') return false;

  std::string host(input.substr(host_start, host_end - host_start));
  for (char& c : host) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  // A numeric last label means IPv4, which the state machine parses.
  if (detail::ends_in_a_number(host)) return false;

  // host_start is 7 or 8, so this gives "http" or "https" without "://".
  url.set_scheme(input.substr(0, host_start - 3));
  if (port && default_port(url.scheme) == *port) port.reset();

  // Path: segment by segment, so that a dot segment can be sent back.
  std::string path;
  if (p >= input.size() || input[p] != '/') path.push_back('/');
  while (p < input.size() && input[p] == '/') {
    // Index of the new segment's first byte, just after its '/'.
    const std::size_t segment = path.size() + 1;
    path.push_back('/');
    ++p;
    while (p < input.size()) {
      const auto b = static_cast<unsigned char>(input[p]);
      if (b == '/' || b == '?' || b == '#' || b == '\\') break;
      append_encoded_byte(path, b, EncodeSet::kPath);
      ++p;
    }
    const std::string_view text = std::string_view(path).substr(segment);
    // Dot segments would need edits to the path. The encoded text keeps '.' and "%2e" as typed, so
    // both forms are caught.
    if (is_single_dot(text) || is_double_dot(text)) return false;
    // A backslash acts as a slash in special URLs; the state machine handles that.
    if (p < input.size() && input[p] == '\\') return false;
  }
  std::optional<std::string> query, fragment;
  if (p < input.size() && input[p] == '?') {
    query.emplace();
    for (++p; p < input.size() && input[p] != '#'; ++p)
      append_encoded_byte(*query, static_cast<unsigned char>(input[p]), EncodeSet::kSpecialQuery);
  }
  if (p < input.size() && input[p] == '#') {
    fragment.emplace();
    for (++p; p < input.size(); ++p)
      append_encoded_byte(*fragment, static_cast<unsigned char>(input[p]), EncodeSet::kFragment);
  }
  // A false answer can leave the scheme set, but basic_parse drops that record and starts one of
  // its own.
  url.host = std::move(host);
  url.port = port;
  url.path = std::move(path);
  url.query = std::move(query);
  url.fragment = std::move(fragment);
  return true;
}

// The state machine runs over bytes of well-formed UTF-8: every decision is about an ASCII byte,
// and no byte of a longer code point is ASCII.
std::optional<Record> basic_parse(std::string_view raw, const Url* base) {
  // storage owns the cleaned bytes when preprocess had to change them. input may view it, so it
  // lives for the whole parse.
  std::string storage;
  const std::string_view input = preprocess(raw, storage);
  if (Record simple; parse_simple(input, simple)) return simple;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // Positions before 0 or at or past the end read as kEof. p is -1 after a restart.
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < size ? char32_t(static_cast<unsigned char>(input[i])) : kEof;
  };
  std::ptrdiff_t p = 0;
  // Bulk steps over runs of plain bytes: the run starts after p, p ends on its last byte.
  auto take_run = [&](std::string& out, EncodeSet set, auto also_stop) {
    // With p on the last byte of the run, the loop's ++p lands on the byte that stopped it.
    p = static_cast<std::ptrdiff_t>(
            append_plain_run(out, input, static_cast<std::size_t>(p) + 1, set, also_stop)) -
        1;
  };

  // Authority and host text is taken from the input as it stands, from text_start up to p.
  std::ptrdiff_t text_start = -1;
  auto taken = [&] {
    // The text from text_start up to, but not including, p. It is empty while text_start is unset.
    return text_start < 0 ? std::string_view()
                          : input.substr(static_cast<std::size_t>(text_start),
                                         static_cast<std::size_t>(p - text_start));
  };
  // Steps over the run of bytes after p that `stop` does not end; p ends on its last byte.
  auto skip_run = [&](auto stop) {
    p = static_cast<std::ptrdiff_t>(run_end(input, static_cast<std::size_t>(p) + 1, stop)) - 1;
  };

  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // at_sign_seen makes a later '@' go into the userinfo as "%40". password_token_seen marks the
  // first ':' of the userinfo. inside_brackets keeps a ':' in an IPv6 literal from starting the
  // port.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Each step reads at(p) and then advances. States that hand a byte to the next state step back
  // first.
  for (p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The first byte is not a letter, so it is read again in kNoScheme.
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          url.set_scheme(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special && base != nullptr && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // No slash follows a non-special scheme, so "mailto:x" gets the opaque path "x".
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a relative reference.
          buffer.clear();
          state = State::kNoScheme;
          // Setting p to -1 makes ++p restart at 0. "abc" reaches the end still in kScheme and is
          // parsed again as relative.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Without a base, scheme-less input fails. With an opaque-path base only a fragment
        // reference such as "#f" works.
        if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path) {
          url.set_scheme(base->scheme);
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          // The '#' is consumed here, and the fragment collects from the next byte.
          url.fragment = "";
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // Empty input resolves to the base without its fragment, since at the end nothing past the
        // copy happens.
        url.set_scheme(base->scheme);
        if (c == '/') {
          state = State::kRelativeSlash;
        } else if (url.special && c == '\\') {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // One slash keeps the base's authority but starts a new path: "/x" gives the path "/x".
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        // The two slashes are skipped when present; otherwise the byte is read again. "http:x"
        // with no matching base gets the host "x".
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        // The text since the last '@' becomes userinfo, split at its first ':'. "a:b@c@h" gives
        // username "a" and password "b%40c", with host "h".
        if (c == '@') {
          std::string& target = password_token_seen ? url.password : url.username;
          if (at_sign_seen) target += "%40";
          at_sign_seen = true;
          for (const char ch : taken()) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded_byte(password_token_seen ? url.password : url.username,
                                static_cast<unsigned char>(ch), EncodeSet::kUserinfo);
          }
          text_start = -1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          const auto length = static_cast<std::ptrdiff_t>(taken().size());
          if (at_sign_seen && length == 0) return std::nullopt;
          // p goes back over the host text and one byte more, so ++p lands on that text's first
          // byte and kHost reads it again. With no '@', the whole authority is the host.
          p -= length + 1;
          text_start = -1;
          state = State::kHost;
        } else {
          if (text_start < 0) text_start = p;
          skip_run([](unsigned char b) {
            return b == '@' || b == '/' || b == '?' || b == '#' || b == '\\';
          });
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (taken().empty()) return std::nullopt;
          auto host = detail::parse_host(taken(), !url.special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          text_start = -1;
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (url.special && taken().empty()) return std::nullopt;
          auto host = detail::parse_host(taken(), !url.special);
          if (!host) return std::nullopt;
          url.host = std::move(host);
          text_start = -1;
          // p steps back onto the terminator, so kPathStart sees it.
          --p;
          state = State::kPathStart;
        } else {
          // Brackets set the flag and also end the run, so a ':' in "[::1]:8080" is seen only once
          // the flag is right.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          if (text_start < 0) text_start = p;
          skip_run([](unsigned char b) {
            return b == ':' || b == '/' || b == '?' || b == '#' || b == '\\' || b == '[' ||
                   b == ']';
          });
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.set_scheme("file");
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with a drive letter, such as "C:/x", replaces the base path.
            // Any other reference drops the base's last segment.
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() &&
                is_normalized_windows_drive_letter(first_segment(base->path))) {
              url.path.push_back('/');
              url.path += first_segment(base->path);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = detail::parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        // A special path always starts with '/': one leading slash or backslash is consumed, and
        // any other byte is read again in kPath.
        if (url.special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (url.special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A final ".." keeps a trailing slash: "/a/b/.." shortens to "/a" and becomes "/a/".
          // When a slash follows, the next segment adds its own '/'.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.push_back('/');
          } else {
            // A drive letter as the first segment of a file path is normalised: "C|" becomes "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back('/');
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          // The path set includes '?', '#' and the space, so the run stops at those as well as at
          // slashes.
          append_encoded_byte(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
          take_run(buffer, EncodeSet::kPath, [](unsigned char b) { return b == '/' || b == '\\'; });
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A space before a query or fragment is encoded so that it survives serialisation.
          const char32_t next = at(p + 1);
          // "a ?q" keeps its path as "a%20", while "a b" keeps its space.
          url.path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          // The C0 set encodes only controls and non-ASCII bytes. The run stops at ' ', '?' and
          // '#', which need the decisions above.
          append_encoded_byte(url.path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
          take_run(url.path, EncodeSet::kC0Control,
                   [](unsigned char b) { return b == ' ' || b == '?' || b == '#'; });
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          // The special query set also encodes the apostrophe.
          const EncodeSet set = url.special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
          append_encoded_byte(*url.query, static_cast<unsigned char>(c), set);
          take_run(*url.query, set, [](unsigned char b) { return b == '#'; });
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          append_encoded_byte(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
          // The fragment runs to the end of input; only bytes in the fragment set end a run.
          take_run(*url.fragment, EncodeSet::kFragment, [](unsigned char) { return false; });
        }
        break;
    }
    // The loop ends only once p has reached the end with no step back, so a state that hands kEof
    // on with --p still lets the next state see it.
    if (p >= size) break;
  }
  return url;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    // Userinfo is written only when one of its parts is non-empty, and the ':' only when there is
    // a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this, the empty first segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  auto record = basic_parse(input, base);
  if (!record) return std::nullopt;
  // The Url part of the record is moved out and the special flag is dropped.
  return std::optional<Url>(std::move(static_cast<Url&>(*record)));
}

}  // namespace qvl::url
