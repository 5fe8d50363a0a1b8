#pragma once
// The community's web addresses as text, from the deployment's host and port. Needs no URL
// parser, so the configuration can use it on every platform.

#include <string>
#include <string_view>

namespace qvl::site {

// https://<community host>[:port]/
std::string community_home();
// https://<community host>[:port]<path>
std::string community_url(std::string_view path);

}  // namespace qvl::site
