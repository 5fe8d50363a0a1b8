#pragma once
// What the site view does with an address: the community's own pages stay in it, FiveM join
// links of the two servers start FiveM, everything else goes elsewhere. Pure functions of a
// parsed URL and the deployment's constants; safe on any thread.

#include <optional>
#include <string>

#include "fivem/fivem.hpp"
#include "site/community.hpp"
#include "url/url.hpp"

namespace qvl::site {

// The server a FiveM join link names, or none when the URL is no join link of the two servers.
std::optional<fivem::ServerIndex> join_link_server(const url::Url& target);

// True when the URL may load inside the site view.
bool is_allowed_in_site(const url::Url& target);

// True when the URL is an https address on one of the community hosts.
bool is_site_host(const url::Url& target);

// The community home page parsed (a built-in address that always parses).
const url::Url& community_home_url();

}  // namespace qvl::site
