// Windows, web views and tray icons of the GTK backend.
#include "shell/gtk/widgets.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/gtk/long_address_guard.hpp"
#include "shell/gtk/page_dialogs.hpp"
#include "shell/gtk/stuck_page_watch.hpp"
#include "shell/history_state.hpp"
#include "shell/script_api.hpp"
#include "shell/timeline.hpp"

namespace qvl::shell::gtk {

// ---- Window ----------------------------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkApp& app, std::string label)
    : app_(app), label_(std::move(label)) {}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
  int scale = gtk_widget_get_scale_factor(window_.get());
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                      static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

Result<double> GtkWindowImpl::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(window_.get()));
}

Status GtkWindowImpl::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return {};
}

Status GtkWindowImpl::show() {
  first_show_pending_ = false;
  gtk_widget_show(window_.get());
  return {};
}

void GtkWindowImpl::show_first_time() {
  first_show_pending_ = false;
  gtk_window_present(GTK_WINDOW(window_.get()));
}

namespace {

// The user time a startup-notification id carries after "_TIME", or none.
guint32 time_of_startup_id(const std::string& id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  return static_cast<guint32>(std::strtoul(id.c_str() + at + 5, nullptr, 10));
}

}  // namespace

Status GtkWindowImpl::set_focus() {
  // With a second start's activation the window manager lets the window take the foreground;
  // without one it may only mark it as wanting attention.
  auto [startup_id, time] = app_.take_activation();
  GtkWindow* window = GTK_WINDOW(window_.get());
  if (!startup_id.empty()) {
    gtk_window_set_startup_id(window, startup_id.c_str());
    if (time == 0) time = time_of_startup_id(startup_id);
  }
  gtk_window_present_with_time(window, time ? time : GDK_CURRENT_TIME);
  return {};
}

Status GtkWindowImpl::hide() {
  first_show_pending_ = false;
  gtk_widget_hide(window_.get());
  return {};
}

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  self->app().dispatch_window_event(*self, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_layout_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  auto size = self->inner_size();
  WindowEvent event;
  event.kind = WindowEvent::Kind::resized;
  if (size) event.size = *size;
  self->app().dispatch_window_event(*self, event);
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::scale_factor_changed;
  event.scale = *self->scale_factor();
  self->app().dispatch_window_event(*self, event);
}

std::string css_colour(Rgba c) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", c.red, c.green, c.blue, c.alpha / 255.0);
  return text;
}

}  // namespace

Result<std::shared_ptr<GtkWindowImpl>> GtkWindowImpl::create(GtkApp& app,
                                                             const WindowAttributes& attributes) {
  auto self = std::make_shared<GtkWindowImpl>(app, attributes.label);
  // Before the first widget, so that none is styled in the light theme first.
  if (attributes.dark_theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("cannot create window");
  self->window_ = GRef<GtkWidget>::retain(window);
  // A group of its own: a modal dialog over this window grabs input only within the group, so
  // the tray icon (in the default group) still answers, and Quit with it.
  auto group = GRef<GtkWindowGroup>::adopt(gtk_window_group_new());
  gtk_window_group_add_window(group.get(), GTK_WINDOW(window));
  // GtkLayout places children at fixed positions and, unlike GtkFixed, lets the window shrink.
  self->layout_ = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), self->layout_);

  gtk_window_set_title(GTK_WINDOW(window), attributes.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(attributes.inner_size.width),
                              static_cast<int>(attributes.inner_size.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(attributes.min_inner_size.width);
  geometry.min_height = static_cast<int>(attributes.min_inner_size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (attributes.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  std::string rule =
      "window, layout { background-color: " + css_colour(attributes.background) + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_provider(gtk_widget_get_style_context(self->layout_),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect_after(self->layout_, "size-allocate", G_CALLBACK(on_layout_allocated),
                         self.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), self.get());

  // Shown once the code that created it has returned to the main loop, so the pages of the views
  // it places are requested before the window is realised, and it is realised with them in it.
  gtk_widget_show(self->layout_);
  self->first_show_pending_ = true;
  app.post_to_main([weak = std::weak_ptr<GtkWindowImpl>(self)] {
    if (auto window = weak.lock(); window && window->first_show_pending_) window->show_first_time();
  });
  return self;
}

// ---- Web view ---------------------------------------------------------------------------------

Status GtkWebViewImpl::set_position(LogicalPosition position) {
  int x = static_cast<int>(std::lround(position.x));
  int y = static_cast<int>(std::lround(position.y));
  gtk_layout_move(GTK_LAYOUT(layout_), widget(), x, y);
  return {};
}

Status GtkWebViewImpl::set_size(LogicalSize size) {
  int width = static_cast<int>(std::lround(size.width));
  int height = static_cast<int>(std::lround(size.height));
  int old_width = 0, old_height = 0;
  gtk_widget_get_size_request(widget(), &old_width, &old_height);
  // Only a real change may queue a new layout pass; the handler runs inside one.
  if (old_width != width || old_height != height) {
    gtk_widget_set_size_request(widget(), width, height);
    // A request changed inside the layout's own allocation waits for the next pass, which a
    // growing window does not bring: give the view its new size now.
    if (gtk_widget_get_realized(widget())) {
      GtkAllocation allocation;
      gtk_widget_get_allocation(widget(), &allocation);
      allocation.width = width;
      allocation.height = height;
      gtk_widget_size_allocate(widget(), &allocation);
    }
  }
  return {};
}

// Navigation, reload and script requests are queued to the main loop: a command only learns
// that its request was accepted, and nothing re-enters the engine from inside its own callbacks.
// The page takes none of them while it waits for a dialog's answer: the dialog is answered first.
Status GtkWebViewImpl::navigate(const url::Url& target) {
  app_->post_to_main([view = view_, uri = target.href()] {
    before_launcher_move(view.get());
    webkit_web_view_load_uri(view.get(), uri.c_str());
    watch_launcher_load(view.get(), uri.c_str());
  });
  return {};
}

Status GtkWebViewImpl::reload() {
  app_->post_to_main([view = view_] {
    before_launcher_move(view.get());
    webkit_web_view_reload(view.get());
    watch_launcher_load(view.get(), nullptr);
  });
  return {};
}

namespace {

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Status GtkWebViewImpl::evaluate_script(std::string script) {
  app_->post_to_main([view = view_, script = std::move(script)] {
    before_launcher_move(view.get());
    run_script(view.get(), script);
  });
  return {};
}

Status GtkWebViewImpl::step_history(std::string script, HistoryStep step) {
  app_->post_to_main([view = view_, script = std::move(script), step] {
    // Where the step leads as the history stands when it is asked.
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view.get());
    WebKitBackForwardListItem* item = step == HistoryStep::back
                                          ? webkit_back_forward_list_get_back_item(list)
                                          : webkit_back_forward_list_get_forward_item(list);
    before_launcher_move(view.get());
    run_script(view.get(), script);
    watch_history_step(view.get(), item);
  });
  return {};
}

void GtkWebViewImpl::reload_within_budget() {
  if (reload_budget_.take()) reload_soon();
}

void GtkWebViewImpl::reload_soon() {
  // Once the engine is done with what ended: a reload from inside its signal may be lost.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(held);
        // After the guard dropped the history, the reload goes where the page last was.
        if (auto uri = take_return_address(view); !uri.empty())
          webkit_web_view_load_uri(view, uri.c_str());
        else
          webkit_web_view_reload(view);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view_.get()), g_object_unref);
}

Result<url::Url> GtkWebViewImpl::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri) return fail("the view has no address");
  auto parsed = url::parse(uri);
  if (!parsed) return fail("the view's address does not parse");
  return std::move(*parsed);
}

namespace {

// None for an address too long to keep in the view's history: such a navigation is refused
// before the address is parsed.
std::optional<url::Url> request_url(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !navigation_address_fits(std::strlen(uri))) return std::nullopt;
  return url::parse(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto target = request_url(webkit_navigation_policy_decision_get_navigation_action(navigation));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link with a target: the hook decides what happens instead; no window ever opens.
    if (target && self->hooks().on_new_window) self->hooks().on_new_window(*target, {});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool allow = target && (!self->hooks().on_navigation || self->hooks().on_navigation(*target));
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() comes here without a new-window policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  if (auto target = request_url(action); target && self->hooks().on_new_window)
    self->hooks().on_new_window(*target, {});
  return nullptr;
}

// A page whose process ended would otherwise stay dead until the next start; one that ends it
// on every load gets a few reloads, then stays dead until the next navigation.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  // The watch loads a view whose process it ended again itself.
  if (reload_after_ending(view, self->reload_budget())) self->reload_soon();
}

// A page of a host whose certificate the launcher allows, refused for that very certificate: the
// network process serving it is a new one that was not given the allowance yet. It is given it
// and the page is asked for again, a few times a minute at most; any other certificate fails.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, const char* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags,
                                        gpointer data) {
  auto* self = static_cast<GtkWebViewImpl*>(data);
  auto parsed = url::parse(failing_uri ? failing_uri : "");
  if (!parsed ||
      !self->app().allowed_certificate(std::string(parsed->host_or_empty()), certificate))
    return FALSE;
  if (!self->certificate_retry_budget().take()) return FALSE;
  std::fprintf(stderr, "the network process lacked a certificate allowance; giving it again\n");
  self->app().give_certificate_allowances();
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

// The view's own milestones for the start-up timeline: its first load and its first drawing after
// that load committed.
struct ViewTimeline {
  std::string label;
  bool committed = false;
  bool finished = false;
  bool drawn = false;
};

void on_load_changed_timeline(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* line = static_cast<ViewTimeline*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && !line->committed) {
    line->committed = true;
    timeline_mark("view " + line->label + " load committed");
  } else if (event == WEBKIT_LOAD_FINISHED && line->committed && !line->finished) {
    line->finished = true;
    timeline_mark("view " + line->label + " load finished");
  }
}

gboolean on_draw_timeline(GtkWidget*, cairo_t*, gpointer data) {
  auto* line = static_cast<ViewTimeline*>(data);
  if (line->committed && !line->drawn) {
    line->drawn = true;
    timeline_mark("view " + line->label + " first draw");
  }
  return FALSE;
}

void watch_for_timeline(GtkWidget* widget, const std::string& label) {
  auto* line = new ViewTimeline{label};
  g_object_set_data_full(G_OBJECT(widget), "qvl-timeline", line,
                         [](gpointer data) { delete static_cast<ViewTimeline*>(data); });
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed_timeline), line);
  g_signal_connect_after(widget, "draw", G_CALLBACK(on_draw_timeline), line);
}

}  // namespace

Result<std::shared_ptr<GtkWebViewImpl>> GtkWebViewImpl::create(
    GtkApp& app, WebKitWebContext* context, GtkWindowImpl& parent, WebViewAttributes attributes,
    const std::string& injected_script, LogicalPosition position, LogicalSize size) {
  auto self = std::make_shared<GtkWebViewImpl>(attributes.label, parent.label());
  self->app_ = &app;
  self->hooks_.on_navigation = std::move(attributes.on_navigation);
  self->hooks_.on_new_window = std::move(attributes.on_new_window);
  self->layout_ = parent.layout();

  // One content manager per view, so every request carries its sender.
  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(injected_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  // In every frame: a frame's history entries are kept with the view's, in this process. The
  // user script covers documents; the extension also covers an iframe's first empty document.
  script = webkit_user_script_new(history_state_guard_script().c_str(),
                                  WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // Without a GPU, compositing only costs memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (attributes.user_agent)
    webkit_settings_set_user_agent(settings.get(), attributes.user_agent->c_str());

  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content.get(), "settings", settings.get(), nullptr));
  if (!widget) return fail("cannot create web view");
  self->view_ = GRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(widget));

  GdkRGBA background{attributes.background.red / 255.0, attributes.background.green / 255.0,
                     attributes.background.blue / 255.0, attributes.background.alpha / 255.0};
  webkit_web_view_set_background_color(self->view_.get(), &background);

  // Without a drop target the toolkit never hands the view a drop, so nothing dragged in can
  // navigate it.
  if (!attributes.drag_drop_handler) gtk_drag_dest_unset(widget);

  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(widget, "create", G_CALLBACK(on_create), self.get());
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   self.get());
  g_signal_connect(widget, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), self.get());
  guard_page_dialogs(self->view_.get(), parent.gtk_window(), attributes.page_dialogs);
  watch_stuck_page(self->view_.get());
  guard_long_addresses(self->view_.get());
  if (timeline_enabled()) watch_for_timeline(widget, attributes.label);

  // The load goes first: it starts the web process, which then comes up while the view is placed.
  webkit_web_view_load_uri(self->view_.get(), attributes.address.href().c_str());
  gtk_layout_put(GTK_LAYOUT(self->layout_), widget, 0, 0);
  (void)self->set_position(position);
  (void)self->set_size(size);
  gtk_widget_show(widget);
  return self;
}

// ---- Tray -------------------------------------------------------------------------------------

namespace {

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
  auto* self = static_cast<GtkTrayImpl*>(data);
  TrayIconEvent event;
  event.id = self->id();
  event.x = button->x_root;
  event.y = button->y_root;
  event.button = button->button == 1   ? MouseButton::left
                 : button->button == 3 ? MouseButton::right
                                       : MouseButton::middle;
  switch (button->type) {
    case GDK_BUTTON_PRESS:
      event.kind = TrayEventKind::click;
      event.state = ButtonState::down;
      break;
    case GDK_BUTTON_RELEASE:
      // The press's grab also delivers releases far from the icon; only one over it counts.
      if (button->x < 0 || button->y < 0 || button->x >= gdk_window_get_width(button->window) ||
          button->y >= gdk_window_get_height(button->window))
        return TRUE;
      event.kind = TrayEventKind::click;
      event.state = ButtonState::up;
      break;
    case GDK_2BUTTON_PRESS:
      event.kind = TrayEventKind::double_click;
      event.state = ButtonState::down;
      break;
    default:
      return FALSE;
  }
  self->handle(event, reinterpret_cast<GdkEvent*>(button));
  return TRUE;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* self = static_cast<GtkTrayImpl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qvl-item-id"));
  self->choose(id ? id : "");
}

}  // namespace

void GtkTrayImpl::handle(const TrayIconEvent& event, GdkEvent* raw) {
  bool opens_menu = event.kind == TrayEventKind::click && event.state == ButtonState::up &&
                    (event.button == MouseButton::right ||
                     (event.button == MouseButton::left && menu_on_left_click_));
  if (on_icon_) on_icon_(app_, event);
  if (opens_menu && menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), raw);
}

void GtkTrayImpl::choose(const std::string& item_id) {
  if (on_menu_) on_menu_(app_, item_id);
}

Status GtkTrayImpl::set_tooltip(std::string text) {
  auto icon = icon_;
  app_.post_to_main([icon, text = std::move(text)] {
    gtk_status_icon_set_tooltip_text(icon.get(), text.c_str());
  });
  return {};
}

Result<std::shared_ptr<GtkTrayImpl>> GtkTrayImpl::create(GtkApp& app, TrayAttributes attributes) {
  auto self = std::make_shared<GtkTrayImpl>(app, attributes.id);
  self->menu_on_left_click_ = attributes.menu_on_left_click;
  self->on_menu_ = std::move(attributes.on_menu);
  self->on_icon_ = std::move(attributes.on_icon);

  GtkWidget* menu = gtk_menu_new();
  self->menu_ = GRef<GtkWidget>::retain(menu);
  g_object_ref_sink(menu);
  g_object_unref(menu);
  for (const auto& item : attributes.menu) {
    GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return fail("cannot create menu item");
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(widget), "qvl-item-id", g_strdup(item.id.c_str()), g_free);
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), self.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  GtkStatusIcon* icon = gtk_status_icon_new();
  if (!icon) return fail("cannot create tray icon");
  self->icon_ = GRef<GtkStatusIcon>::adopt(icon);
  if (attributes.icon && attributes.icon->width > 0 && attributes.icon->height > 0) {
    auto bytes = g_bytes_new(attributes.icon->pixels.data(), attributes.icon->pixels.size());
    auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(attributes.icon->width),
        static_cast<int>(attributes.icon->height), static_cast<int>(attributes.icon->width * 4)));
    g_bytes_unref(bytes);
    gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
  }
  gtk_status_icon_set_tooltip_text(icon, attributes.tooltip.c_str());
  gtk_status_icon_set_title(icon, attributes.tooltip.c_str());
  gtk_status_icon_set_name(icon, attributes.id.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_tray_button), self.get());
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_tray_button), self.get());
  gtk_status_icon_set_visible(icon, TRUE);
  return self;
}

}  // namespace qvl::shell::gtk
