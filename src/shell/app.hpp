#pragma once
// The application as the launcher's code sees it: windows, web views and tray icons found by
// label, managed state found by type, the main loop and the task pool. Backend types stay hidden.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/result.hpp"
#include "shell/types.hpp"
#include "url/url.hpp"

namespace qvl::shell {

struct AppContext;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
};

enum class HistoryStep { back, forward };

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status navigate(const url::Url& target) = 0;
  virtual Status reload() = 0;
  virtual Status evaluate_script(std::string script) = 0;
  // Runs `script`, the page's own step in its history, in the page; should the page be stuck in
  // its own script and not move, the view makes `step` from the history the launcher keeps of it.
  virtual Status step_history(std::string script, HistoryStep step) = 0;
  virtual Result<url::Url> url() const = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Safe from any thread: the change is carried out on the main loop.
  virtual Status set_tooltip(std::string text) = 0;
};

// What a page asks for when it wants to open a window. Never read by the launcher.
struct WindowFeatures {};

using NavigationHook = std::function<bool(const url::Url&)>;                 // true: allow
using NewWindowHook = std::function<void(const url::Url&, WindowFeatures)>;  // always denied

struct WindowAttributes {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool centered = false;
  bool dark_theme = false;
  Rgba background;
};

struct WebViewAttributes {
  std::string label;
  url::Url address;
  Rgba background;
  bool drag_drop_handler = true;
  std::optional<std::string> user_agent;  // none: the engine's own
  // false: every dialog of the page is answered as cancelled unseen, and it never prints.
  bool page_dialogs = true;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  static MenuItem separator() { return {}; }
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  std::string id;
  double x = 0, y = 0;
};

class App;
using TrayMenuHandler = std::function<void(App&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(App&, const TrayIconEvent&)>;

struct TrayAttributes {
  std::string id;
  std::string tooltip;
  std::optional<RgbaImage> icon;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
};

class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;

  // Look-ups by label; nothing when absent. Main thread only, except tray().
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<WebView> webview(std::string_view label) = 0;
  virtual std::shared_ptr<TrayIcon> tray(std::string_view id) = 0;  // any thread

  virtual Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;
  virtual Result<std::shared_ptr<WebView>> add_webview(Window& parent, WebViewAttributes attributes,
                                                       LogicalPosition position,
                                                       LogicalSize size) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_tray(TrayAttributes attributes) = 0;

  // Version text of the web engine that new views use, as the site user agent wants it.
  virtual Result<std::string> browser_version() const = 0;
  // Lets views accept this server certificate (a PEM file) for `host` (test deployments).
  virtual Status trust_certificate_for_host(const std::string& pem_file,
                                            const std::string& host) = 0;

  virtual void request_exit(int code) = 0;
  // Starts this program again with the same arguments, then ends this process with 0.
  virtual void request_restart() = 0;

  // Runs `work` on the main loop (any thread may call).
  virtual void post_to_main(std::function<void()> work) = 0;
  // Runs `work` on the task pool, detached.
  virtual void spawn(std::function<void()> work) = 0;

  // Managed state, one value per type; safe from any thread.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto found = state_.find(std::type_index(typeid(T)));
    return found == state_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace qvl::shell
