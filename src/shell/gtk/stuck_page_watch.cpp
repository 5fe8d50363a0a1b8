#include "shell/gtk/stuck_page_watch.hpp"

#include <chrono>
#include <string>

#include "shell/gtk/gobject_ref.hpp"
#include "shell/page_recovery.hpp"

namespace qvl::shell::gtk {
namespace {

constexpr const char* state_key = "qvl-stuck-page-watch";

enum class Move { navigate, reload, history_step };

struct Watch {
  PageRecovery recovery;
  guint timer = 0;
  // The launcher's last move, made again should the page be stuck.
  Move move = Move::reload;
  std::string uri;
  GRef<WebKitBackForwardListItem> item;
};

Watch* watch_of(WebKitWebView* view) {
  return static_cast<Watch*>(g_object_get_data(G_OBJECT(view), state_key));
}

struct Probe {
  WebKitWebView* view;  // referenced
  unsigned number;
};

void on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);  // an error is an answer too: there is no page left to be stuck
  if (Watch* w = watch_of(probe->view)) w->recovery.probe_answered(probe->number);
  g_object_unref(probe->view);
  delete probe;
}

bool in_history(WebKitBackForwardList* list, WebKitBackForwardListItem* item) {
  if (webkit_back_forward_list_get_current_item(list) == item) return true;
  bool found = false;
  for (GList* (*part)(WebKitBackForwardList*) :
       {webkit_back_forward_list_get_back_list, webkit_back_forward_list_get_forward_list}) {
    GList* items = part(list);
    found = found || g_list_find(items, item);
    g_list_free(items);
  }
  return found;
}

void make_history_step_again(WebKitWebView* view, WebKitBackForwardListItem* item) {
  // The item taken when the step was asked, not the list's back or forward item now: a stuck
  // page's script can still add entries (pushState in its loop), and a step from the newest of
  // them would lead back into the stuck page. Enough of them push the item out of the list;
  // its address is then all that is left of it.
  if (in_history(webkit_web_view_get_back_forward_list(view), item))
    webkit_web_view_go_to_back_forward_list_item(view, item);
  else
    webkit_web_view_load_uri(view, webkit_back_forward_list_item_get_uri(item));
}

gboolean on_timer(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  Watch* w = watch_of(view);
  if (!w) return G_SOURCE_REMOVE;
  w->timer = 0;
  if (!w->recovery.take_stuck()) return G_SOURCE_REMOVE;
  const Move move = w->move;
  const std::string uri = w->uri;
  const GRef<WebKitBackForwardListItem> item = w->item;
  webkit_web_view_terminate_web_process(view);
  switch (move) {
    case Move::navigate:
      webkit_web_view_load_uri(view, uri.c_str());
      break;
    case Move::reload:
      webkit_web_view_reload(view);
      break;
    case Move::history_step:
      make_history_step_again(view, item.get());
      break;
  }
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (Watch* w = watch_of(view); w && event == WEBKIT_LOAD_STARTED) w->recovery.load_started();
}

void free_watch(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->timer) g_source_remove(w->timer);
  delete w;
}

Watch* start_watch(WebKitWebView* view) {
  Watch* w = watch_of(view);
  if (!w) return nullptr;
  auto* probe = new Probe{WEBKIT_WEB_VIEW(g_object_ref(view)), w->recovery.move_asked()};
  // A question the page's process answers on the thread its script runs on, and one that needs
  // no script engine in this process (a script's result would bring one in).
  webkit_web_view_can_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
                                              on_probe_answer, probe);
  if (w->timer) g_source_remove(w->timer);
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(PageRecovery::stuck_after);
  w->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()) + 100,
                                on_timer, g_object_ref(view), g_object_unref);
  return w;
}

}  // namespace

void watch_stuck_page(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), state_key, new Watch, free_watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void watch_launcher_load(WebKitWebView* view, const char* uri) {
  Watch* w = start_watch(view);
  if (!w) return;
  w->move = uri ? Move::navigate : Move::reload;
  w->uri = uri ? uri : "";
  w->item = {};
}

void watch_history_step(WebKitWebView* view, WebKitBackForwardListItem* item) {
  if (!item) return;  // the page's script has nowhere to go either
  Watch* w = start_watch(view);
  if (!w) return;
  w->move = Move::history_step;
  w->uri.clear();
  w->item = GRef<WebKitBackForwardListItem>::retain(item);
}

bool reload_after_ending(WebKitWebView* view, ReloadBudget& budget) {
  Watch* w = watch_of(view);
  return w ? w->recovery.reload_after_ending(budget) : budget.take();
}

}  // namespace qvl::shell::gtk
