#pragma once
// What a page may leave in the view's history. The engine keeps every history entry (its address
// and the page's pushState/replaceState state, serialized) in the launcher's own process, for up
// to 100 entries a view; without a bound, a page pushing 60 MB per document took the launcher to
// gigabytes and stalled its main loop for seconds.

#include <cstddef>
#include <string>

namespace qvl::shell {

// The most one history state may hold, counted at two bytes a character of text plus the bytes
// of its buffers, blobs and images. Sites keep a few kilobytes there (a route's key, a scroll
// position); 100 entries of this size keep the launcher within about 100 MiB.
inline constexpr std::size_t history_state_limit = std::size_t{1} << 20;

// The longest address a navigation may have, in bytes. Every same-document move (a new #hash)
// adds an entry holding its address, beyond the reach of the state guard; 100 entries at this
// length are some tens of MiB. Such a move has no policy decision: a view that shows a longer
// address has its page's process ended and its history dropped (gtk/long_address_guard.hpp).
inline constexpr std::size_t navigation_address_limit = std::size_t{256} << 10;

inline bool navigation_address_fits(std::size_t length) {
  return length <= navigation_address_limit;
}

// The script run in every window object of every frame, before any page script (a user script at
// document start, and the web process extension for an iframe's first empty document): it
// replaces History.prototype.pushState and replaceState, for good, with versions that refuse a
// state over `limit` with a DataCloneError and store a copy the page cannot change once measured.
std::string history_state_guard_script(std::size_t limit = history_state_limit);

}  // namespace qvl::shell
