#include "shell/gtk/page_dialogs.hpp"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <string>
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
  // The one dialog shown, with what it answers (a script dialog or an authentication request).
  GtkWidget* dialog = nullptr;
  GtkWidget* first_entry = nullptr;   // a prompt's text, or the user name
  GtkWidget* second_entry = nullptr;  // the password
  WebKitScriptDialog* script = nullptr;
  WebKitAuthenticationRequest* authentication = nullptr;
  gulong authentication_cancelled = 0;
  // The print dialog and the operation it would start.
  GtkWidget* print_dialog = nullptr;
  WebKitPrintOperation* print = nullptr;
};

PageDialogs* state_of(WebKitWebView* view) {
  return static_cast<PageDialogs*>(g_object_get_data(G_OBJECT(view), state_key));
}

std::string page_host(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  return host.empty() ? "This page" : host;
}

std::string shortened(const char* text) {
  // The toolkit's labels take valid UTF-8 only.
  if (!text || !g_utf8_validate(text, -1, nullptr)) return "";
  return page_text_to_show(text);
}

// Centred over the view, in its upper third, so it is seen where the page is.
void place_over_view(GtkWidget* dialog, PageDialogs& s) {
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

void present(GtkWidget* dialog, PageDialogs& s) {
  gtk_window_set_transient_for(GTK_WINDOW(dialog), s.toplevel);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);  // the side bar stays usable
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_widget_show_all(dialog);
  if (s.first_entry && gtk_widget_get_toplevel(s.first_entry) == dialog)
    gtk_widget_grab_focus(s.first_entry);
  place_over_view(dialog, s);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Answers the shown dialog (accepted: OK, Leave or Sign in; otherwise cancelled) and closes it.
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
    s.authentication_cancelled = 0;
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
  s.first_entry = s.second_entry = nullptr;
  if (GtkWidget* dialog = std::exchange(s.dialog, nullptr)) gtk_widget_destroy(dialog);
  s.guard.dialog_closed();
}

void close_print(PageDialogs& s) {
  if (GtkWidget* dialog = std::exchange(s.print_dialog, nullptr)) gtk_widget_destroy(dialog);
  if (WebKitPrintOperation* print = std::exchange(s.print, nullptr)) g_object_unref(print);
  s.guard.print_closed();
}

void close_all(PageDialogs& s) {
  if (s.dialog || s.script || s.authentication) finish_dialog(s, false);
  if (s.print_dialog || s.print) close_print(s);
}

void on_dialog_response(GtkDialog*, gint response, gpointer data) {
  if (auto* s = state_of(WEBKIT_WEB_VIEW(data)))
    finish_dialog(*s, response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT);
}

GtkWidget* message_dialog(PageDialogs& s, GtkMessageType type, const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(s.toplevel, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), page_host(s.view).c_str());
  // A word longer than a line is broken too, so no text makes the dialog wider than the view.
  GList* labels = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(item->data), 60);
  }
  g_list_free(labels);
  return dialog;
}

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
  GtkWidget* dialog = nullptr;
  const std::string message = shortened(webkit_script_dialog_get_message(script));
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      dialog = message_dialog(*s, GTK_MESSAGE_INFO, message);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      dialog = message_dialog(*s, GTK_MESSAGE_QUESTION, message);
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "OK",
                             GTK_RESPONSE_OK, nullptr);
      if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        s->first_entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(s->first_entry), shortened(initial).c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(s->first_entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                         s->first_entry, FALSE, FALSE, 0);
      }
      break;
    default:  // the engine's own question, in place of any text of the page
      dialog = message_dialog(*s, GTK_MESSAGE_QUESTION, "Leave this page?");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               "Changes you made may not be saved.");
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Stay", GTK_RESPONSE_CANCEL, "Leave",
                             GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  s->script = webkit_script_dialog_ref(script);
  s->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), view);
  present(dialog, *s);
  return TRUE;
}

void on_authentication_cancelled(WebKitAuthenticationRequest*, gpointer data) {
  // The engine gave up on the request (the load went elsewhere): nothing is left to answer.
  PageDialogs* s = state_of(WEBKIT_WEB_VIEW(data));
  if (!s || !s->authentication) return;
  g_signal_handler_disconnect(s->authentication, s->authentication_cancelled);
  s->authentication_cancelled = 0;
  g_object_unref(std::exchange(s->authentication, nullptr));
  finish_dialog(*s, false);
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
  GtkWidget* dialog = gtk_dialog_new();
  std::string host = webkit_authentication_request_get_host(request)
                         ? webkit_authentication_request_get_host(request)
                         : page_host(view);
  gtk_window_set_title(GTK_WINDOW(dialog), ("Sign in to " + host).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, "Sign in",
                         GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  std::string text = host + " asks for a user name and password.";
  if (const char* realm = webkit_authentication_request_get_realm(request); realm && *realm)
    text += "\n" + shortened(realm);
  GtkWidget* intro = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(intro), 60);
  gtk_grid_attach(GTK_GRID(grid), intro, 0, 0, 2, 1);
  s->first_entry = labelled_entry(GTK_GRID(grid), 1, "User name", false);
  s->second_entry = labelled_entry(GTK_GRID(grid), 2, "Password", true);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid, TRUE, TRUE, 0);
  s->authentication = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  s->authentication_cancelled =
      g_signal_connect(request, "cancelled", G_CALLBACK(on_authentication_cancelled), view);
  s->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), view);
  present(dialog, *s);
  return TRUE;
}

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
  present(dialog, *s);
  return TRUE;
}

// The player's own click or key in the view.
gboolean on_player_input(GtkWidget* view, GdkEvent*, gpointer) {
  if (PageDialogs* s = state_of(WEBKIT_WEB_VIEW(view))) s->guard.player_input();
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (PageDialogs* s = state_of(view); s && event == WEBKIT_LOAD_STARTED) s->guard.load_started();
}

// A dialog is answered as cancelled when its page is gone or its window is hidden: nothing is
// left on the screen without the window it belongs to.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (PageDialogs* s = state_of(view)) close_all(*s);
}

void on_toplevel_hidden(GtkWidget*, gpointer view) {
  if (PageDialogs* s = state_of(WEBKIT_WEB_VIEW(view))) close_all(*s);
}

void free_state(gpointer data) {
  auto* s = static_cast<PageDialogs*>(data);
  close_all(*s);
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
  g_signal_connect_object(toplevel, "hide", G_CALLBACK(on_toplevel_hidden), view,
                          static_cast<GConnectFlags>(0));
}

void before_launcher_move(WebKitWebView* view) {
  PageDialogs* s = state_of(view);
  if (!s) return;
  close_all(*s);
  s->guard.launcher_moves();
}

}  // namespace qvl::shell::gtk
