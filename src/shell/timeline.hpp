#pragma once

#include <string_view>

namespace qvl::shell {

// The start-up timeline: when QVL_STARTUP_TIMELINE is set to anything but "" or "0", each
// milestone goes to standard error as "timeline <ms since exec> <milestone>". Otherwise nothing
// is written and the checks cost one flag test.
bool timeline_enabled();
void timeline_mark(std::string_view milestone);

}  // namespace qvl::shell
