// Apart from the rest: the X11 headers define names (Status among them) that clash with ours.
#include "shell/gtk/process.hpp"

#include <gdk/gdkx.h>

namespace qvl::shell::gtk {

std::uint32_t display_time() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  GdkWindowAttr attributes{};
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.width = attributes.height = 1;
  attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (!window) return 0;
  const std::uint32_t time = gdk_x11_get_server_time(window);
  gdk_window_destroy(window);
  return time;
}

}  // namespace qvl::shell::gtk
