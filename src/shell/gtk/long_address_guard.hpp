#pragma once
// The guard over addresses a view's page reaches without a navigation policy decision: a
// same-document move (a new #hash) keeps its address in the view's history, which the engine
// holds in the launcher's own process. When the view shows an address over the navigation limit,
// the page's web process is ended (its script makes no more moves), the view's history is
// replaced by the one it had at its first load, and the bounded reload after the ending loads the
// last address of reasonable length the view showed.

#include <webkit2/webkit2.h>

#include <string>

namespace qvl::shell::gtk {

void guard_long_addresses(WebKitWebView* view);

// The address the view's next reload after its process ended loads instead, once (empty: none).
std::string take_return_address(WebKitWebView* view);

}  // namespace qvl::shell::gtk
