#pragma once
// The process-wide services the launcher's handlers and commands share.

namespace qvl {

namespace os {
class OsServices;
}
namespace fivem {
class LaunchDebounce;
}
namespace site {
class ExternalOpenDebounce;
}

struct LauncherServices {
  os::OsServices* os = nullptr;
  fivem::LaunchDebounce* launch_debounce = nullptr;
  site::ExternalOpenDebounce* external_open_debounce = nullptr;
};

}  // namespace qvl
