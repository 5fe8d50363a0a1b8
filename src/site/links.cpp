#include "site/links.hpp"

#include <array>

#include "qvl/deployment.hpp"
#include "site/community.hpp"

namespace qvl::site {
namespace {

using fivem::ServerIndex;

constexpr std::string_view join_prefix = "/join/";
constexpr std::array<std::string_view, 3> chat_sign_in_prefixes = {"/oauth2/", "/api/oauth2/",
                                                                   "/login"};

// Only A to Z are folded: every other byte, non-ASCII included, stays as it is.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `text` lower-cased equals `lower` (same length, same bytes), without copying `text`.
bool equals_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// A host and its "www." form: two whole entries, no sub-domain rule.
struct HostPair {
  std::string bare, www;
  explicit HostPair(std::string_view host) : bare(lowered(host)), www("www." + bare) {}
  bool matches(std::string_view host) const {
    return equals_lowered(host, bare) || equals_lowered(host, www);
  }
};

const HostPair& community_hosts() {
  static const HostPair hosts(deployment::community_host);
  return hosts;
}
const HostPair& chat_hosts() {
  static const HostPair hosts(deployment::chat_host);
  return hosts;
}
const HostPair& join_hosts() {
  static const HostPair hosts(deployment::join_host);
  return hosts;
}

std::optional<ServerIndex> server_for_code(std::string_view code) {
  while (!code.empty() && code.back() == '/') code.remove_suffix(1);
  if (code.empty()) return std::nullopt;
  if (equals_lowered(code, deployment::main_join_code)) return ServerIndex::main;
  if (equals_lowered(code, deployment::second_join_code)) return ServerIndex::second;
  return std::nullopt;
}

}  // namespace

std::optional<ServerIndex> join_link_server(const url::Url& target) {
  const std::string_view path = target.path;
  if (target.scheme == "http" || target.scheme == "https") {
    if (!join_hosts().matches(target.host_or_empty())) return std::nullopt;
    if (!path.starts_with(join_prefix)) return std::nullopt;
    return server_for_code(path.substr(join_prefix.size()));
  }
  if (target.scheme == "fivem") {
    if (!equals_lowered(target.host_or_empty(), "connect")) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest == deployment::main_server) return ServerIndex::main;
    const std::string& join_host = join_hosts().bare;
    if (!rest.starts_with(join_host) || !rest.substr(join_host.size()).starts_with(join_prefix))
      return std::nullopt;
    return server_for_code(rest.substr(join_host.size() + join_prefix.size()));
  }
  return std::nullopt;
}

bool is_allowed_in_site(const url::Url& target) {
  if (target.scheme == "about") {
    // Serialised exactly "about:blank": no host, the path "blank", no query, no fragment.
    return !target.host && target.path == "blank" && !target.query && !target.fragment;
  }
  if (target.scheme != "https") return false;
  const std::string_view host = target.host_or_empty();
  if (community_hosts().matches(host)) return true;
  if (!chat_hosts().matches(host)) return false;
  for (std::string_view prefix : chat_sign_in_prefixes) {
    if (std::string_view(target.path).starts_with(prefix)) return true;
  }
  return false;
}

bool is_site_host(const url::Url& target) {
  return target.scheme == "https" && community_hosts().matches(target.host_or_empty());
}

const url::Url& community_home_url() {
  // Built in; a value that did not parse would be a fault of the build, caught by the tests.
  static const url::Url home = url::parse(community_home()).value_or(url::Url{});
  return home;
}

}  // namespace qvl::site
