#pragma once
// The watch over the launcher's moves of a view for a page stuck in its own script, and the way
// back of a view whose web process ended (shell/page_recovery.hpp).

#include <webkit2/webkit2.h>

#include "shell/reload_budget.hpp"

namespace qvl::shell::gtk {

void watch_stuck_page(WebKitWebView* view);

// After the launcher's navigation to `uri` (or reload, with none): when the page is stuck, its
// web process is ended and the navigation or reload made again in a new one.
void watch_launcher_load(WebKitWebView* view, const char* uri);

// After a history step the launcher asked of the page's own script: `item` is where the step
// leads in the history the launcher's process keeps of the view (none: there is no step to make).
// When the page is stuck, its web process is ended and the view goes to that item.
void watch_history_step(WebKitWebView* view, WebKitBackForwardListItem* item);

// The view's web process ended: whether to reload the view, within `budget`. A process the watch
// ended is not: the move made again loads the view.
bool reload_after_ending(WebKitWebView* view, ReloadBudget& budget);

}  // namespace qvl::shell::gtk
