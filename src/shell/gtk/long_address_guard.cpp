#include "shell/gtk/long_address_guard.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "shell/gtk/gobject_ref.hpp"
#include "shell/history_state.hpp"

namespace qvl::shell::gtk {
namespace {

constexpr const char* state_key = "qvl-long-address-guard";

struct SessionUnref {
  void operator()(WebKitWebViewSessionState* state) const {
    webkit_web_view_session_state_unref(state);
  }
};

struct Guard {
  // The view's history at its first load: one short entry, so taking it costs nothing.
  std::unique_ptr<WebKitWebViewSessionState, SessionUnref> first_history;
  std::string last_fitting;
  std::string return_to;
  bool dropping = false;
};

Guard* guard_of(WebKitWebView* view) {
  return static_cast<Guard*>(g_object_get_data(G_OBJECT(view), state_key));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Guard* g = guard_of(view);
  if (!g) return;
  // A load of its own (a side-bar move) goes where it was asked, and so does any reload after it.
  if (event == WEBKIT_LOAD_STARTED) g->return_to.clear();
  if (event != WEBKIT_LOAD_COMMITTED || g->first_history) return;
  g->first_history.reset(webkit_web_view_get_session_state(view));
}

// Once the engine is done with the move: nothing re-enters it from inside its own signal.
gboolean drop_history(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  Guard* g = guard_of(view);
  if (!g) return G_SOURCE_REMOVE;
  g->dropping = false;
  g->return_to = g->last_fitting;
  std::fprintf(stderr,
               "the site's page moved to an address too long to keep; its process is "
               "ended and the view's history dropped\n");
  // The ending's bounded reload (on_web_process_terminated) loads return_to.
  webkit_web_view_terminate_web_process(view);
  // Replacing the history is what frees the entries holding the long address.
  if (g->first_history) webkit_web_view_restore_session_state(view, g->first_history.get());
  return G_SOURCE_REMOVE;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  Guard* g = guard_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  if (!g || !uri) return;
  if (navigation_address_fits(std::strlen(uri))) {
    g->last_fitting = uri;
    return;
  }
  if (g->dropping) return;
  g->dropping = true;
  g_idle_add_full(G_PRIORITY_HIGH, drop_history, g_object_ref(view), g_object_unref);
}

}  // namespace

void guard_long_addresses(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), state_key, new Guard,
                         [](gpointer data) { delete static_cast<Guard*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
}

std::string take_return_address(WebKitWebView* view) {
  Guard* g = guard_of(view);
  return g ? std::exchange(g->return_to, {}) : std::string{};
}

}  // namespace qvl::shell::gtk
