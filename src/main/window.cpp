#include "main/window.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/caller.hpp"
#include "main/config.hpp"
#include "main/tray.hpp"
#include "qvl/deployment.hpp"
#include "site/handlers.hpp"
#include "status/server_status.hpp"

namespace qvl {
namespace {

constexpr shell::Rgba background{7, 8, 13, 255};

url::Url must_parse(const std::string& text) {
  // Built-in addresses; a failure here is a fault of the build, caught by the tests.
  auto parsed = url::parse(text);
  return parsed ? std::move(*parsed) : url::Url{};
}

}  // namespace

ViewLayout layout_views(double width, double height) {
  ViewLayout layout;
  layout.bar_position = {0, 0};
  layout.bar_size = {bar_width, height};
  layout.site_position = {bar_width, 0};
  // fmax answers 1 when width - 248 is not a number.
  layout.site_size = {std::fmax(width - bar_width, 1.0), height};
  return layout;
}

std::string site_user_agent(const Result<std::string>& browser_version,
                            std::string_view launcher_version) {
  const std::string version =
      browser_version ? browser_version.value() : std::string(fallback_browser_version);
  std::string agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/";
  agent += version;
  agent += " Safari/537.36 Edg/";
  agent += version;
  agent += " QVLLauncher/";
  agent += launcher_version;
  return agent;
}

bool on_bar_navigation(const url::Url& target) {
  // Only the origin this shell serves its page at. The host form of the asset origin exists
  // where the engine serves it; here any program could answer at it on loopback.
  return target.scheme == asset_scheme && target.host && *target.host == asset_host && !target.port;
}

void on_bar_new_window(const url::Url&, shell::WindowFeatures) {}

shell::WindowAttributes main_window_attributes() {
  shell::WindowAttributes window;
  window.label = std::string(main_label);
  window.title = "QVL Launcher";
  window.inner_size = {1400, 860};
  window.min_inner_size = {1080, 640};
  window.centered = true;
  window.dark_theme = true;
  window.background = background;
  return window;
}

shell::WebViewAttributes bar_view_attributes() {
  shell::WebViewAttributes bar;
  bar.label = std::string(bar_label);
  bar.address = must_parse(std::string(asset_scheme) + "://localhost/index.html");
  bar.background = background;
  bar.drag_drop_handler = false;
  bar.page_dialogs = false;  // the launcher's own page never shows an engine dialog
  bar.on_navigation = on_bar_navigation;
  bar.on_new_window = on_bar_new_window;
  return bar;
}

Result<MainWindow> create_main_window_and_bar(shell::App& app) {
  auto window = app.create_window(main_window_attributes());
  if (!window) return fail(window.error());
  auto size = (*window)->inner_size();
  if (!size) return fail(size.error());
  auto scale = (*window)->scale_factor();
  if (!scale) return fail(scale.error());
  const ViewLayout layout = layout_views(size->width / *scale, size->height / *scale);
  if (auto added =
          app.add_webview(**window, bar_view_attributes(), layout.bar_position, layout.bar_size);
      !added)
    return fail(added.error());
  return MainWindow{std::move(*window), layout};
}

Status setup_app(shell::App& app, const LauncherServices& services) {
  const std::string version = app.context().package.version.text();

  // The status state comes first, before any window: the side bar may ask at once.
  auto status_state = status::make_status_state(version);
  if (!status_state) {
    std::fprintf(stderr, "%s\n", status_state.error().c_str());
    std::abort();
  }
  app.manage<status::StatusState>(*status_state);

  auto main_window = create_main_window_and_bar(app);
  if (!main_window) return fail(main_window.error());
  const ViewLayout& layout = main_window->layout;

  shell::WebViewAttributes site;
  site.label = std::string(site_label);
  site.address = must_parse(community_home());
  site.background = background;
  site.drag_drop_handler = false;
  site.user_agent = site_user_agent(app.browser_version(), version);
  const site::SiteServices site_services{services.os, services.launch_debounce,
                                         services.external_open_debounce};
  site.on_new_window = site::site_new_window_hook(app, site_services);
  site.on_navigation = site::site_navigation_hook(app, site_services);
  if (auto added = app.add_webview(*main_window->window, std::move(site), layout.site_position,
                                   layout.site_size);
      !added)
    return fail(added.error());
  // A deployment's own site certificate (the demo's). The site's web process reaches the network
  // only through a connection this thread hands it later, so the certificate is in place before
  // the site's first request; reading it here (it brings in the TLS library) does not hold up
  // the view's start.
  if (!deployment::site_tls_cert.empty())
    (void)app.trust_certificate_for_host(std::string(deployment::site_tls_cert),
                                         std::string(deployment::community_host));

  return create_tray(app, services);
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::resized || event.kind == Kind::scale_factor_changed) {
    auto main_window = app.window(main_label);
    if (!main_window) return;
    auto size = main_window->inner_size();
    auto scale = main_window->scale_factor();
    if (!size || !scale) return;
    const double width = size->width / *scale;
    const double height = size->height / *scale;
    // A minimised window reports 0 x 0: the views keep their last layout.
    if (width < 1 || height < 1) return;
    const ViewLayout layout = layout_views(width, height);
    if (auto bar = app.webview(bar_label)) {
      (void)bar->set_position(layout.bar_position);
      (void)bar->set_size(layout.bar_size);
    }
    if (auto site = app.webview(site_label)) {
      (void)site->set_position(layout.site_position);
      (void)site->set_size(layout.site_size);
    }
  } else if (event.kind == Kind::close_requested) {
    if (window.label() != main_label) return;
    event.prevent_close = true;
    (void)window.hide();
  }
}

void show_main_window(shell::App& app) {
  auto window = app.window(main_label);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace qvl
