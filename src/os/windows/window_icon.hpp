#pragma once
// The default window icon from the program's own icon group 32512, as RGBA pixels. No Win32
// type in this header, so the launcher's configuration can call it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/types.hpp"

namespace qvl::os {

inline constexpr int window_icon_resource = 32512;

// A system icon dimension below 1 becomes 32.
int icon_dimension(int metric);

// Pixels read from an icon's colour bitmap (blue, green, red, alpha; rows from the top): when no
// pixel has any alpha, the alpha comes from the mask (black opaque, else transparent); then red
// and blue swap places.
void finish_icon_pixels(std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>* mask);

// Icon group `id` of the module `module` (a module handle; null for the program itself) at the
// system's large-icon size; the error text on failure.
Result<shell::RgbaImage> load_icon_resource(void* module, int id);

// Icon group 32512 of the program itself; none when it cannot be loaded.
std::optional<shell::RgbaImage> load_window_icon();

}  // namespace qvl::os
