#pragma once
// The "site" view's navigation and new-window handlers, and the debounced opening of links in
// the default handler of their scheme. Main thread (the web engine's own thread).

#include <chrono>

#include "base/debounce.hpp"
#include "fivem/fivem.hpp"
#include "os/services.hpp"
#include "shell/app.hpp"

namespace qvl::site {

// The process-wide window of links handed to the default handler: one per 1.5 seconds.
class ExternalOpenDebounce : public Debounce {
 public:
  static constexpr MonotonicClock::duration window = std::chrono::milliseconds(1500);

  explicit ExternalOpenDebounce(NowFn now = system_monotonic_now())
      : Debounce(window, std::move(now)) {}
};

// What the handlers reach besides the application: all process-wide, borrowed.
struct SiteServices {
  os::OsServices* os = nullptr;
  fivem::LaunchDebounce* launch_debounce = nullptr;
  ExternalOpenDebounce* external_open_debounce = nullptr;
};

// http, https and mailto go to the default handler of their scheme, one per 1.5 seconds; any
// other scheme is dropped without touching the window. The result of the open is ignored.
void open_external(os::OsServices& os, ExternalOpenDebounce& debounce, const url::Url& target);

// True: the site view loads the address. Join links launch; other refused links open outside.
bool on_site_navigation(shell::App& app, const SiteServices& services, const url::Url& target);

// Never opens a window (the caller denies it); the features are never read.
void on_site_new_window(shell::App& app, const SiteServices& services, const url::Url& target,
                        shell::WindowFeatures features);

// The two hooks as the "site" view holds them, each with its own handle of the application.
shell::NavigationHook site_navigation_hook(shell::App& app, SiteServices services);
shell::NewWindowHook site_new_window_hook(shell::App& app, SiteServices services);

}  // namespace qvl::site
