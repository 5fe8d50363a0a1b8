#pragma once
// The main window, its two web views and their layout.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "main/services.hpp"
#include "shell/builder.hpp"

namespace qvl {

inline constexpr double bar_width = 248.0;
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view site_label = "site";
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view fallback_browser_version = "131.0.0.0";

struct ViewLayout {
  shell::LogicalPosition bar_position;
  shell::LogicalSize bar_size;
  shell::LogicalPosition site_position;
  shell::LogicalSize site_size;
};

// Views of a window whose inner size is width x height logical pixels.
ViewLayout layout_views(double width, double height);

std::string site_user_agent(const Result<std::string>& browser_version,
                            std::string_view launcher_version);

bool on_bar_navigation(const url::Url& target);
void on_bar_new_window(const url::Url& target, shell::WindowFeatures features);

// The window "main" and the "bar" view as the launcher makes them.
shell::WindowAttributes main_window_attributes();
shell::WebViewAttributes bar_view_attributes();

struct MainWindow {
  std::shared_ptr<shell::Window> window;
  ViewLayout layout;  // from the new window's own size
};
// Creates "main" and adds "bar" to it: the steps of setup_app up to the site view.
Result<MainWindow> create_main_window_and_bar(shell::App& app);

Status setup_app(shell::App& app, const LauncherServices& services);
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
void show_main_window(shell::App& app);

}  // namespace qvl
