// Link classification over URLs as the parser gives them, with this build's deployment values.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "parsed.hpp"
#include "qvl/deployment.hpp"
#include "site/links.hpp"

namespace qvl::site {
namespace {

using fivem::ServerIndex;

// Only ASCII letters change; other bytes, including UTF-8, stay as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Every ASCII letter as its full-width form (U+FF21.., U+FF41..); other bytes stay.
std::string fullwidth(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      // Each full-width letter is the three bytes EF BC (A1 + offset) for capitals and EF BD (81 +
      // offset) for small letters; 'C' becomes EF BC A3.
      out += "\xEF\xBC";
      out += static_cast<char>(0xA1 + (c - 'A'));
    } else if (c >= 'a' && c <= 'z') {
      out += "\xEF\xBD";
      out += static_cast<char>(0x81 + (c - 'a'));
    } else {
      out += c;
    }
  }
  return out;
}

// The first byte percent-encoded, the rest as it is.
std::string first_encoded(std::string_view text) {
  // The buffer holds '%', two hex digits and the terminator; 'a' (0x61) becomes "%61". The text
  // must not be empty, because text[0] is read unchecked.
  char hex[4];
  std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(text[0]));
  return hex + std::string(text.substr(1));
}

// Deployment values copied into strings so the cases can be built by concatenation.
const std::string join = std::string(deployment::join_host);
const std::string main_code = std::string(deployment::main_join_code);
const std::string second_code = std::string(deployment::second_join_code);
const std::string main_server = std::string(deployment::main_server);
const std::string community = std::string(deployment::community_host);
const std::string chat = std::string(deployment::chat_host);

using testing::parsed;

struct JoinCase {
  std::string url;
  // No server means the address is not a join link.
  std::optional<ServerIndex> server;
};

TEST(JoinLinkServer, Table) {
  const auto none = std::nullopt;
  // Scheme, host and code ignore case, a www prefix is accepted, and trailing slashes, query,
  // fragment, userinfo and port are ignored. The "join" segment is case-sensitive, and a
  // percent-encoded code, a trailing-dot host or any other subdomain is refused. In fivem links
  // the connect host ignores case and extra leading slashes are accepted, but a slash after the
  // server address is refused. A join path inside fivem accepts an upper-case code but neither www
  // nor an upper-case join host.
  const JoinCase cases[] = {
      {"https://" + join + "/join/" + main_code, ServerIndex::main},
      {"http://" + join + "/join/" + second_code, ServerIndex::second},
      {"HTTPS://WWW." + upper(join) + "/join/" + upper(main_code) + "///", ServerIndex::main},
      {"https://" + join + "/join/" + main_code + "?ref=site#top", ServerIndex::main},
      {"https://someone:pw@" + join + ":8443/join/" + second_code, ServerIndex::second},
      {"https://" + join + "/JOIN/" + main_code, none},
      {"https://" + join + "/join/" + main_code + "/more", none},
      {"https://" + join + "/join/", none},
      {"https://" + join + "/join//", none},
      {"https://" + join + "/join/" + first_encoded(main_code), none},
      {"https://" + join + "/join/" + main_code + "x", none},
      {"ftp://" + join + "/join/" + main_code, none},
      {"ws://" + join + "/join/" + main_code, none},
      {"https://servers." + join + "/join/" + main_code, none},
      {"https://" + join + "./join/" + main_code, none},
      {"https://" + join + ".evil.example/join/" + main_code, none},
      // Full-width and percent-encoded letters fold to the host under the URL Standard.
      {"https://" + fullwidth(join) + "/join/" + main_code, ServerIndex::main},
      {"https://" + first_encoded(join) + "/join/" + second_code, ServerIndex::second},
      {"https://" + join + "\t/join/\n" + main_code, ServerIndex::main},
      {"fivem://connect/" + main_server, ServerIndex::main},
      {"fivem://CONNECT/" + main_server, ServerIndex::main},
      {"fivem://connect///" + main_server, ServerIndex::main},
      {"fivem://connect/" + main_server + "/", none},
      {"fivem://connect/" + join + "/join/" + upper(second_code) + "//", ServerIndex::second},
      {"fivem://connect/www." + join + "/join/" + second_code, none},
      {"fivem://connect/" + upper(join) + "/join/" + second_code, none},
      {"fivem://connect/" + join + "/join/" + main_code, ServerIndex::main},
      {"fivem://elsewhere/" + main_server, none},
      {"fivem://connectx/" + main_server, none},
      {"fivem://connect", none},
      {"fivem:connect/" + main_server, none},
      {"javascript:location='https://" + join + "/join/" + main_code + "'", none},
      {"data:text/html,https://" + join + "/join/" + main_code, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_link_server(parsed(c.url)), c.server) << c.url;
  }
}

// The launch's own connect URIs classify back to the server they were made for.
TEST(JoinLinkServer, ConnectUrisOfTheLaunchClassifyAsTheirServers) {
  EXPECT_EQ(join_link_server(parsed(fivem::connect_uri(ServerIndex::main))), ServerIndex::main);
  EXPECT_EQ(join_link_server(parsed(fivem::connect_uri(ServerIndex::second))), ServerIndex::second);
}

struct AllowCase {
  std::string url;
  bool allowed;
  bool site_host;
};

TEST(IsAllowedInSiteAndIsSiteHost, Table) {
  const std::string home = community_home();
  // about:blank is allowed only exactly, with no query or fragment, and with "blank" in lower
  // case, though the scheme may be in either case. The community is allowed only over https, on
  // the bare host or www, after the URL Standard folds the host. The chat is allowed only under
  // fixed path prefixes matched case-sensitively: "/login-and-more" passes but "/oauth2" alone
  // does not. The chat never counts as a site host.
  const AllowCase cases[] = {
      {"about:blank", true, false},
      {"about:blank#x", false, false},
      {"about:blank?", false, false},
      {"about:srcdoc", false, false},
      {"about://blank", false, false},
      {"about://host/blank", false, false},
      {"about:/blank", false, false},
      {"about:blank%20", false, false},
      {"ABOUT:blank", true, false},
      {"about:BLANK", false, false},
      {home, true, true},
      {community_url("/rules?x=1#y"), true, true},
      {"https://www." + community + "/profile", true, true},
      {"https://" + upper(community) + "/", true, true},
      {"https://user:pw@" + community + ":1/x", true, true},
      {"https://" + fullwidth(upper(community)) + "/rules", true, true},
      {"https://" + first_encoded(community) + "/", true, true},
      {"https:\\\\" + community + "\\rules", true, true},
      {"https://" + community + "%2Eevil.example/", false, false},
      {"https://" + community +
           "\xE3\x80\x82"
           "evil.example/",
       false, false},
      {"https://\xE2\x80\x8B" + community + "/", true, true},
      {"http://" + community + "/", false, false},
      {"https://" + community + "./", false, false},
      {"https://shop." + community + "/", false, false},
      {"https://www.www." + community + "/", false, false},
      {"https://" + community + ".evil.example/", false, false},
      {"wss://" + community + "/", false, false},
      {"https://" + chat + "/oauth2/authorize?client_id=1", true, false},
      {"https://www." + chat + "/login", true, false},
      {"https://" + chat + "/login-and-more", true, false},
      {"https://" + chat + "/api/oauth2/token", true, false},
      {"https://" + chat + "/OAUTH2/authorize", false, false},
      {"https://" + chat + "/channels/1", false, false},
      {"https://" + chat + "/logout", false, false},
      {"https://" + chat + "/oauth2", false, false},
      {"http://" + chat + "/login", false, false},
      {"https://example.org/", false, false},
      {"asset://localhost/index.html", false, false},
      {"javascript:alert(1)", false, false},
      {"data:text/html,hi", false, false},
      {"file:///etc/passwd", false, false},
      {"blob:" + home + "1234", false, false},
      {"mailto:staff@example.org", false, false},
  };
  for (const auto& c : cases) {
    const url::Url u = parsed(c.url);
    EXPECT_EQ(is_allowed_in_site(u), c.allowed) << c.url;
    EXPECT_EQ(is_site_host(u), c.site_host) << c.url;
    // No address allowed in the site may also classify as a join link.
    if (c.allowed) {
      EXPECT_FALSE(join_link_server(u)) << c.url;
    }
  }
}

TEST(CommunityHome, IsTheBareHostOverHttpsAtTheRoot) {
  // The home address is https on the bare host at the root path, and its href is the very string
  // community_home() returns.
  const url::Url& home = community_home_url();
  EXPECT_EQ(home.href(), community_home());
  EXPECT_EQ(home.scheme, "https");
  EXPECT_EQ(home.host_or_empty(), community);
  EXPECT_EQ(home.path, "/");
  EXPECT_TRUE(is_site_host(home));
}

}  // namespace
}  // namespace qvl::site
