// The default window icon here: icons/icon.png, built into the program.
#include <cstddef>
#include <cstdint>

#include "main/config.hpp"

namespace qvl {

namespace generated {
extern const std::uint32_t window_icon_width;
extern const std::uint32_t window_icon_height;
extern const std::uint8_t window_icon_pixels[];
}  // namespace generated

std::optional<shell::RgbaImage> load_window_icon() {
  shell::RgbaImage icon;
  icon.width = generated::window_icon_width;
  icon.height = generated::window_icon_height;
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (size == 0) return std::nullopt;
  icon.pixels.assign(generated::window_icon_pixels, generated::window_icon_pixels + size);
  return icon;
}

}  // namespace qvl
