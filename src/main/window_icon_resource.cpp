// The default window icon on Windows: icon group 32512 of the program's own resources.
#include "main/config.hpp"
#include "os/windows/window_icon.hpp"

namespace qvl {

std::optional<shell::RgbaImage> load_window_icon() {
  return os::load_window_icon();
}

}  // namespace qvl
