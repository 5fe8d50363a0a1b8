// Runs in each web process. The engine gives an iframe's first empty document no user script,
// so a page could reach the engine's own history functions through it; the history guard is
// run here instead whenever a frame's window object is made, before any page script sees it.
#include <webkit2/webkit-web-extension.h>

namespace {

gchar* guard_script = nullptr;  // for the life of the process

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, guard_script, -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
  if (!user_data || !g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING))
    return;
  guard_script = g_variant_dup_string(const_cast<GVariant*>(user_data), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
