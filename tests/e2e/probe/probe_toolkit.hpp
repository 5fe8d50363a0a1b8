#pragma once
// What the probe does through the toolkit and the engine directly: a small window that offers
// a link to drag and a pointer that drags it (a user's drop onto the views, made with the X
// server's test extension through xdotool), counting mapped windows, and ending a view's web
// process the way the engine's own call does.

#include <string>
#include <utility>
#include <vector>

namespace qvl::probe {

// A 160 x 60 window at (x, y) on the display, offering `uri` (as a URI list and as text) to
// whatever it is dropped on. Lives until the process ends. Main thread only.
void show_drag_source(int x, int y, std::string uri);

// Presses the first button at `from`, moves through `path` in small steps and lets go at its
// last point. Blocks until xdotool is done; run it off the main loop, which must keep turning
// for the drag to happen. True when xdotool ran cleanly.
bool drag_pointer(std::pair<int, int> from, const std::vector<std::pair<int, int>>& path);

}  // namespace qvl::probe

namespace qvl::probe {

// How many of this process's top-level windows are mapped on the display.
int mapped_windows();

}  // namespace qvl::probe

namespace qvl::shell {
class WebView;
}

namespace qvl::probe {

// Ends the web process of `view` with the engine's own call; false for a view of no engine.
bool end_web_process(shell::WebView& view);

}  // namespace qvl::probe
