#include "shell/gtk/page_dialogs.hpp"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "shell/page_guard.hpp"

namespace qvl::shell::gtk {
namespace {

constexpr const char* state_key = "qvl-page-dialogs";

struct PageDialogs {
  explicit PageDialogs(bool shows_dialogs) : guard(shows_dialogs) {}
  PageGuard guard;
  WebKitWebView* view = nullptr;  // the owner of this state
  GtkWindow* toplevel = nullptr;
  // The one dialog open, with what it answers (a script dialog or an authentication request);
  // on screen, or waiting for the player to come back to the launcher.
  GtkWidget* dialog = nullptr;
  bool dialog_on_screen = false;
  GtkWidget* first_entry = nullptr;   // a prompt's text, or the user name
  GtkWidget* second_entry = nullptr;  // the password
  WebKitScriptDialog* script = nullptr;
  WebKitAuthenticationRequest* authentication = nullptr;
  gulong authentication_cancelled = 0;
  gulong authentication_dropped = 0;
  // The page's resources still loading (not referenced: each leaves the set when the engine
  // drops it), and those the open authentication request may belong to.
  std::unordered_set<WebKitWebResource*> loading;
  std::unordered_set<WebKitWebResource*> asking;
  // The print dialog and the operation it would start.
  GtkWidget* print_dialog = nullptr;
  bool print_on_screen = false;
  WebKitPrintOperation* print = nullptr;
  bool asked_attention = false;
  guint update_due = 0;  // an update of the dialogs after a change of the window
};

PageDialogs* state_of(WebKitWebView* view) {
  return static_cast<PageDialogs*>(g_object_get_data(G_OBJECT(view), state_key));
}

// The toolkit's labels take valid UTF-8 only.
std::string valid_text(const char* text) {
  return text && g_utf8_validate(text, -1, nullptr) ? text : "";
}

std::string shortened(const char* text, std::size_t max_chars = page_text_max_chars,
                      std::size_t max_lines = page_text_max_lines) {
  return page_text_to_show(valid_text(text), max_chars, max_lines);
}

// A host as a title shows it: one line of a few dozen characters.
std::string host_to_show(const char* host) {
  return shortened(host, 80, 1);
}

std::string page_host(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::string host = parsed ? host_to_show(g_uri_get_host(parsed)) : "";
  if (parsed) g_uri_unref(parsed);
  return host.empty() ? "This page" : host;
}

// -- on screen, or waiting for the player

LauncherWindow launcher_window(const PageDialogs& s) {
  GtkWidget* top = GTK_WIDGET(s.toplevel);
  GdkWindow* window = gtk_widget_get_window(top);
  const bool shown =
      gtk_widget_get_visible(top) && gtk_widget_get_mapped(top) && window &&
      !(gdk_window_get_state(window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
  const auto active_dialog = [](GtkWidget* dialog, bool on_screen) {
    return dialog && on_screen && gtk_window_is_active(GTK_WINDOW(dialog));
  };
  return {shown, gtk_window_is_active(s.toplevel) || active_dialog(s.dialog, s.dialog_on_screen) ||
                     active_dialog(s.print_dialog, s.print_on_screen)};
}

// Centred over the view, in its upper third, so it is seen where the page is.
void place_over_view(GtkWidget* dialog, const PageDialogs& s) {
  GtkWidget* view = GTK_WIDGET(s.view);
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(s.toplevel));
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  if (!top || !gtk_widget_get_mapped(view) ||
      !gtk_widget_translate_coordinates(view, GTK_WIDGET(s.toplevel), 0, 0, &x, &y)) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    return;
  }
  gdk_window_get_origin(top, &origin_x, &origin_y);
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  GtkRequisition size;
  gtk_widget_get_preferred_size(dialog, nullptr, &size);
  gtk_window_move(GTK_WINDOW(dialog), origin_x + x + std::max(0, (area.width - size.width) / 2),
                  origin_y + y + std::max(0, (area.height - size.height) / 3));
}

// Gives a window of the launcher the keyboard, called only while the launcher has it. Now, not at
// the player's last input in the launcher: the toolkit's present() stamps the request with that
// time, and a request older than the last change of focus (the player's return from another
// program) is refused.
void take_keyboard(GtkWindow* window) {
  gtk_window_present(window);
  if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window)))
    gdk_window_focus(shown, GDK_CURRENT_TIME);
}

// Puts the dialog on screen or takes it off (unanswered), as dialog_place() says.
void place(GtkWidget* dialog, bool& on_screen, const PageDialogs& s, LauncherWindow window) {
  if (!dialog) return;
  const bool belongs = dialog_place(window, on_screen) == DialogPlace::on_screen;
  if (belongs == on_screen) return;
  on_screen = belongs;
  if (!belongs) {
    gtk_widget_hide(dialog);
    return;
  }
  gtk_widget_show_all(dialog);
  place_over_view(dialog, s);
  take_keyboard(GTK_WINDOW(dialog));  // the launcher has the keyboard: the dialog takes it
}

void update_screen(PageDialogs& s) {
  if (!s.toplevel) return;  // the view is going away
  const LauncherWindow window = launcher_window(s);
  place(s.dialog, s.dialog_on_screen, s, window);
  place(s.print_dialog, s.print_on_screen, s, window);
  const bool waiting = (s.dialog && !s.dialog_on_screen) || (s.print_dialog && !s.print_on_screen);
  // Only the view whose dialog waits sets or clears the hint; the other view leaves it alone.
  const bool attention = asks_attention(window, waiting);
  if (attention != s.asked_attention) {
    s.asked_attention = attention;
    gtk_window_set_urgency_hint(s.toplevel, attention);
  }
}

// Closes a dialog of the view. One that had the keyboard hands it back to the launcher's window,
// as a window manager would; without one, the keyboard would go nowhere and the page's next
// dialog would wait for a player who never left.
void destroy_dialog(GtkWidget* dialog, bool on_screen, const PageDialogs& s) {
  const bool had_keyboard = on_screen && gtk_window_is_active(GTK_WINDOW(dialog));
  gtk_widget_destroy(dialog);
  if (!had_keyboard || !s.toplevel || !launcher_window(s).shown) return;
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(s.toplevel)))
    gdk_window_focus(window, GDK_CURRENT_TIME);
}

// A dialog destroyed with the launcher's window is forgotten, never destroyed twice.
void on_dialog_destroyed(GtkWidget* dialog, gpointer data) {
  auto& s = *static_cast<PageDialogs*>(data);
  if (s.dialog == dialog) s.dialog = nullptr, s.dialog_on_screen = false;
  if (s.print_dialog == dialog) s.print_dialog = nullptr, s.print_on_screen = false;
}

// A new dialog of the view: kept over the launcher's window, never modal (the side bar stays
// usable), and put on screen when the launcher has the keyboard.
void open(GtkWidget* dialog, PageDialogs& s) {
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), &s);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), s.toplevel);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  if (s.first_entry && gtk_widget_get_toplevel(s.first_entry) == dialog)
    gtk_widget_grab_focus(s.first_entry);
  update_screen(s);
}

// -- the dialog's size

// The page's text, wrapped inside long words so that no text makes the dialog wider than the view.
// (Not in a scrolled pane: one in the dialog cost the player's next click in the window.)
GtkWidget* page_text_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  return label;
}

// The view's size, or the smallest window's when the view has none yet.
GtkAllocation view_area(const PageDialogs& s) {
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(s.view), &area);
  if (area.width < 200 || area.height < 200) area.width = 832, area.height = 640;
  return area;
}

// Room left around a dialog inside the view, for a window manager's frame.
constexpr int view_margin = 48;

// Shows less of the page's text until the whole dialog, buttons included, fits inside the view
// (wide characters wrap sooner, so the character and line limits alone do not bound the height).
void fit_to_view(GtkWidget* dialog, GtkWidget* label, const std::string& text,
                 const PageDialogs& s) {
  const GtkAllocation area = view_area(s);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  std::size_t chars = page_text_max_chars, lines = page_text_max_lines;
  for (int round = 0; round < 12; ++round) {
    GtkRequisition size;
    gtk_widget_get_preferred_size(dialog, nullptr, &size);
    if (size.height <= area.height - view_margin && size.width <= area.width - view_margin) return;
    chars = std::max<std::size_t>(chars * 2 / 3, 1);
    lines = std::max<std::size_t>(lines * 2 / 3, 1);
    gtk_label_set_text(GTK_LABEL(label), page_text_to_show(text, chars, lines).c_str());
  }
}

GtkWidget* page_dialog(const std::string& title) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_box_set_spacing(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), 12);
  return dialog;
}

// A part of the dialog above its buttons.
void add_part(GtkWidget* dialog, GtkWidget* part, bool grows) {
  gtk_widget_set_margin_start(part, 18);
  gtk_widget_set_margin_end(part, 18);
  gtk_widget_set_margin_top(part, 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), part, grows, grows,
                     0);
}

// -- answers

// Answers the open dialog (accepted: OK, Leave or Sign in; otherwise cancelled) and closes it.
void finish_dialog(PageDialogs& s, bool accepted) {
  if (WebKitScriptDialog* script = std::exchange(s.script, nullptr)) {
    if (accepted) {
      switch (webkit_script_dialog_get_dialog_type(script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
          webkit_script_dialog_confirm_set_confirmed(script, TRUE);
          break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
          if (s.first_entry)
            webkit_script_dialog_prompt_set_text(script,
                                                 gtk_entry_get_text(GTK_ENTRY(s.first_entry)));
          break;
        default:
          break;
      }
    }
    webkit_script_dialog_close(script);
    webkit_script_dialog_unref(script);
  }
  if (WebKitAuthenticationRequest* request = std::exchange(s.authentication, nullptr)) {
    g_signal_handler_disconnect(request, s.authentication_cancelled);
    g_signal_handler_disconnect(request, s.authentication_dropped);
    s.authentication_cancelled = s.authentication_dropped = 0;
    if (accepted && s.first_entry && s.second_entry) {
      WebKitCredential* credential = webkit_credential_new(
          gtk_entry_get_text(GTK_ENTRY(s.first_entry)),
          gtk_entry_get_text(GTK_ENTRY(s.second_entry)), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(request, credential);
      webkit_credential_free(credential);
    } else {
      webkit_authentication_request_cancel(request);
    }
    g_object_unref(request);
  }
  s.asking.clear();
  s.first_entry = s.second_entry = nullptr;
  if (GtkWidget* dialog = std::exchange(s.dialog, nullptr))
    destroy_dialog(dialog, s.dialog_on_screen, s);
  s.dialog_on_screen = false;
  s.guard.dialog_closed();
  update_screen(s);
}

void close_print(PageDialogs& s) {
  if (GtkWidget* dialog = std::exchange(s.print_dialog, nullptr))
    destroy_dialog(dialog, s.print_on_screen, s);
  s.print_on_screen = false;
  if (WebKitPrintOperation* print = std::exchange(s.print, nullptr)) g_object_unref(print);
  s.guard.print_closed();
  update_screen(s);
}

void close_all(PageDialogs& s) {
  if (s.dialog || s.script || s.authentication) finish_dialog(s, false);
  if (s.print_dialog || s.print) close_print(s);
}

void on_dialog_response(GtkDialog*, gint response, gpointer data) {
  if (auto* s = state_of(WEBKIT_WEB_VIEW(data)))
    finish_dialog(*s, response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT);
}

// -- the page's dialogs

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  PageDialogs* s = state_of(view);
  if (!s) return TRUE;
  const auto type = webkit_script_dialog_get_dialog_type(script);
  const DialogKind kind = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM
                              ? DialogKind::leave_page
                              : DialogKind::script;
  switch (s->guard.dialog_requested(kind)) {
    case DialogAnswer::cancel_unseen:
      return TRUE;  // the engine's defaults: not confirmed, no text, stay on the page
    case DialogAnswer::leave_unseen:
      webkit_script_dialog_confirm_set_confirmed(script, TRUE);
      return TRUE;
    case DialogAnswer::show:
      break;
  }
  GtkWidget* dialog = page_dialog(page_host(view));
  GtkWidget* label = nullptr;
  std::string text;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      text = valid_text(webkit_script_dialog_get_message(script));
      label = page_text_label(page_text_to_show(text));
      add_part(dialog, label, true);
      if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
        break;
      }
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "OK",
                             GTK_RESPONSE_OK, nullptr);
      if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        s->first_entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(s->first_entry), shortened(initial).c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(s->first_entry), TRUE);
        add_part(dialog, s->first_entry, false);
      }
      break;
    default:  // the engine's own question, in place of any text of the page
      text = "Leave this page?\nChanges you made may not be saved.";
      label = page_text_label(text);
      add_part(dialog, label, true);
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Stay", GTK_RESPONSE_CANCEL, "Leave",
                             GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  fit_to_view(dialog, label, text, *s);
  s->script = webkit_script_dialog_ref(script);
  s->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), view);
  open(dialog, *s);
  return TRUE;
}

// The engine is done with the open authentication request without our answer: it cancelled it
// (the view's load failed) or let it go (the view's load went on elsewhere). Nothing is left to
// answer, so the dialog closes.
void on_authentication_gone(WebKitAuthenticationRequest*, gpointer data) {
  PageDialogs* s = state_of(WEBKIT_WEB_VIEW(data));
  if (s && s->authentication) finish_dialog(*s, false);
}

void on_authentication_dropped(WebKitAuthenticationRequest* request, WebKitCredential*,
                               gpointer data) {
  on_authentication_gone(request, data);
}

// The port a URI reaches, its scheme's default when it names none.
int port_of(GUri* uri) {
  const int port = g_uri_get_port(uri);
  if (port > 0) return port;
  const char* scheme = g_uri_get_scheme(uri);
  return scheme && g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : 80;
}

// The resources an authentication request may belong to: those still loading, with no answer
// yet, from the request's host and port. The request itself names no resource.
void find_asking(PageDialogs& s, WebKitAuthenticationRequest* request) {
  s.asking.clear();
  const char* host = webkit_authentication_request_get_host(request);
  const guint port = webkit_authentication_request_get_port(request);
  if (!host || webkit_authentication_request_is_for_proxy(request)) return;
  for (WebKitWebResource* resource : s.loading) {
    if (webkit_web_resource_get_response(resource)) continue;
    const char* uri = webkit_web_resource_get_uri(resource);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed) continue;
    const char* resource_host = g_uri_get_host(parsed);
    if (resource_host && g_ascii_strcasecmp(resource_host, host) == 0 &&
        (port == 0 || port_of(parsed) == static_cast<int>(port)))
      s.asking.insert(resource);
    g_uri_unref(parsed);
  }
}

GtkWidget* labelled_entry(GtkGrid* grid, int row, const char* label, bool secret) {
  GtkWidget* caption = gtk_label_new(label);
  gtk_widget_set_halign(caption, GTK_ALIGN_END);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), !secret);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_grid_attach(grid, caption, 0, row, 1, 1);
  gtk_grid_attach(grid, entry, 1, row, 1, 1);
  return entry;
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  PageDialogs* s = state_of(view);
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_UNKNOWN:
      webkit_authentication_request_cancel(request);  // nothing the player could answer here
      return TRUE;
    default:
      break;
  }
  if (!s || s->guard.dialog_requested(DialogKind::authentication) != DialogAnswer::show) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  const char* named = webkit_authentication_request_get_host(request);
  const std::string host = named && *named ? host_to_show(named) : page_host(view);
  GtkWidget* dialog = page_dialog("Sign in to " + host);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Sign in",
                         GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  std::string text = host + " asks for a user name and password.";
  if (const char* realm = webkit_authentication_request_get_realm(request); realm && *realm)
    text += "\n" + valid_text(realm);
  GtkWidget* label = page_text_label(page_text_to_show(text));
  add_part(dialog, label, true);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  s->first_entry = labelled_entry(GTK_GRID(grid), 0, "User name", false);
  s->second_entry = labelled_entry(GTK_GRID(grid), 1, "Password", true);
  add_part(dialog, grid, false);
  fit_to_view(dialog, label, text, *s);
  s->authentication = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  s->authentication_cancelled =
      g_signal_connect(request, "cancelled", G_CALLBACK(on_authentication_gone), view);
  s->authentication_dropped =
      g_signal_connect(request, "authenticated", G_CALLBACK(on_authentication_dropped), view);
  find_asking(*s, request);
  s->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), view);
  open(dialog, *s);
  return TRUE;
}

// -- the page's resources, to learn when an authentication request's load is gone

void forget_resource(PageDialogs& s, WebKitWebResource* resource) {
  s.loading.erase(resource);
  // The last load the open request may belong to ended (its frame was removed, its page left):
  // the request is gone with it.
  if (s.asking.erase(resource) && s.asking.empty() && s.authentication) finish_dialog(s, false);
}

void on_resource_dropped(gpointer data, GObject* resource) {
  forget_resource(*static_cast<PageDialogs*>(data), reinterpret_cast<WebKitWebResource*>(resource));
}

void on_resource_finished(WebKitWebResource* resource, gpointer data) {
  PageDialogs* s = state_of(WEBKIT_WEB_VIEW(data));
  if (!s || !s->loading.count(resource)) return;
  g_object_weak_unref(G_OBJECT(resource), on_resource_dropped, s);
  forget_resource(*s, resource);
}

void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                         gpointer) {
  PageDialogs* s = state_of(view);
  if (!s || !s->loading.insert(resource).second) return;
  g_object_weak_ref(G_OBJECT(resource), on_resource_dropped, s);
  g_signal_connect_object(resource, "finished", G_CALLBACK(on_resource_finished), view,
                          static_cast<GConnectFlags>(0));
}

// -- printing

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  PageDialogs* s = state_of(WEBKIT_WEB_VIEW(data));
  if (!s || s->print_dialog != GTK_WIDGET(dialog)) return;
  if (response == GTK_RESPONSE_OK && s->print) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    webkit_print_operation_set_print_settings(s->print, settings);
    g_object_unref(settings);
    webkit_print_operation_set_page_setup(s->print,
                                          gtk_print_unix_dialog_get_page_setup(unix_dialog));
    webkit_print_operation_print(s->print);  // goes on in the background
  }
  close_print(*s);
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* print, gpointer) {
  // Handled here in every case: the engine's own print dialog would hold the main loop.
  PageDialogs* s = state_of(view);
  if (!s || !s->guard.print_requested()) return TRUE;
  s->print = WEBKIT_PRINT_OPERATION(g_object_ref(print));
  GtkWidget* dialog = gtk_print_unix_dialog_new("Print", s->toplevel);
  // What the engine's printing carries out itself. Preview, which would need a program of its
  // own, closes the dialog as Cancel does.
  gtk_print_unix_dialog_set_manual_capabilities(
      GTK_PRINT_UNIX_DIALOG(dialog),
      static_cast<GtkPrintCapabilities>(
          GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
          GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
          GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
  gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(print))
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(dialog), settings);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(print))
    gtk_print_unix_dialog_set_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), setup);
  s->print_dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), view);
  open(dialog, *s);
  return TRUE;
}

// -- the view and its window

// The player's own click or key in the view.
gboolean on_player_input(GtkWidget* view, GdkEvent*, gpointer) {
  if (PageDialogs* s = state_of(WEBKIT_WEB_VIEW(view))) s->guard.player_input();
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  PageDialogs* s = state_of(view);
  if (!s) return;
  if (event == WEBKIT_LOAD_STARTED) s->guard.load_started();
  // A new page replaced the one whose frame asked for a password (a request of the new page's
  // own load is answered before it can be shown).
  if (event == WEBKIT_LOAD_COMMITTED && s->authentication) finish_dialog(*s, false);
}

// A dialog is answered as cancelled when its page is gone.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (PageDialogs* s = state_of(view)) close_all(*s);
}

gboolean on_update_due(gpointer view) {
  if (PageDialogs* s = state_of(WEBKIT_WEB_VIEW(view))) {
    s->update_due = 0;
    update_screen(*s);
  }
  return G_SOURCE_REMOVE;
}

// The window was hidden, shown, minimized, restored, or the keyboard went to it or away. The
// dialogs follow once the toolkit has finished with that change.
void on_toplevel_changed(GtkWidget*, gpointer view) {
  PageDialogs* s = state_of(WEBKIT_WEB_VIEW(view));
  if (!s || s->update_due) return;
  s->update_due =
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_update_due, g_object_ref(view), g_object_unref);
}

gboolean on_toplevel_state(GtkWidget* toplevel, GdkEvent*, gpointer view) {
  on_toplevel_changed(toplevel, view);
  return FALSE;
}

void on_toplevel_active(GObject* toplevel, GParamSpec*, gpointer view) {
  on_toplevel_changed(GTK_WIDGET(toplevel), view);
}

void free_state(gpointer data) {
  auto* s = static_cast<PageDialogs*>(data);
  s->toplevel = nullptr;
  if (s->update_due) g_source_remove(s->update_due);
  close_all(*s);
  for (WebKitWebResource* resource : s->loading)
    g_object_weak_unref(G_OBJECT(resource), on_resource_dropped, s);
  delete s;
}

}  // namespace

void guard_page_dialogs(WebKitWebView* view, GtkWindow* toplevel, bool shows_dialogs) {
  auto* s = new PageDialogs(shows_dialogs);
  s->view = view;
  s->toplevel = toplevel;
  g_object_set_data_full(G_OBJECT(view), state_key, s, free_state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_player_input), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_player_input), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  if (shows_dialogs)  // only a view that shows a password dialog needs to know its loads
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), nullptr);
  const auto flags = static_cast<GConnectFlags>(G_CONNECT_AFTER);
  for (const char* signal : {"hide", "show", "map", "unmap"})
    g_signal_connect_object(toplevel, signal, G_CALLBACK(on_toplevel_changed), view, flags);
  g_signal_connect_object(toplevel, "window-state-event", G_CALLBACK(on_toplevel_state), view,
                          flags);
  g_signal_connect_object(toplevel, "notify::is-active", G_CALLBACK(on_toplevel_active), view,
                          flags);
}

void before_launcher_move(WebKitWebView* view) {
  PageDialogs* s = state_of(view);
  if (!s) return;
  close_all(*s);
  s->guard.launcher_moves();
}

}  // namespace qvl::shell::gtk
