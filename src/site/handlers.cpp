#include "site/handlers.hpp"

#include "site/links.hpp"

namespace qvl::site {

void open_external(os::OsServices& os, ExternalOpenDebounce& debounce, const url::Url& target) {
  if (target.scheme != "http" && target.scheme != "https" && target.scheme != "mailto") return;
  // The instant is stored before the open, and the lock is already released: a slow or failing
  // opener neither holds other links up nor reopens the window.
  if (!debounce.try_accept()) return;
  (void)os.open_with_default_handler(target.href());
}

bool on_site_navigation(shell::App& app, const SiteServices& services, const url::Url& target) {
  if (auto server = join_link_server(target)) {
    fivem::play_server(app, *services.os, *server, *services.launch_debounce);
    return false;
  }
  if (is_allowed_in_site(target)) return true;
  open_external(*services.os, *services.external_open_debounce, target);
  return false;
}

void on_site_new_window(shell::App& app, const SiteServices& services, const url::Url& target,
                        shell::WindowFeatures) {
  if (auto server = join_link_server(target)) {
    fivem::play_server(app, *services.os, *server, *services.launch_debounce);
  } else if (is_allowed_in_site(target)) {
    // No allowed address is a join link, so the navigation handler lets this one in as well.
    if (auto site = app.webview("site")) (void)site->navigate(target);
  } else {
    open_external(*services.os, *services.external_open_debounce, target);
  }
}

shell::NavigationHook site_navigation_hook(shell::App& app, SiteServices services) {
  return [&app, services](const url::Url& target) {
    return on_site_navigation(app, services, target);
  };
}

shell::NewWindowHook site_new_window_hook(shell::App& app, SiteServices services) {
  return [&app, services](const url::Url& target, shell::WindowFeatures features) {
    on_site_new_window(app, services, target, features);
  };
}

}  // namespace qvl::site
