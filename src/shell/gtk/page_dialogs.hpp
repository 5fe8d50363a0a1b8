#pragma once
// The engine's dialogs (alert, confirm, prompt, leave-page prompts, HTTP authentication) and
// printing of a view, under the rules of shell/page_guard.hpp.
//
// The engine's own dialogs are a child drawn inside the view: adding one only asks for a redraw,
// and the child gets its place only when the view is allocated again, which for views placed in
// this window's GtkLayout happens when the window is resized. Until then it stays unseen, takes
// the view's input, and the page waits for its answer and takes no navigation. The engine's print
// dialog runs a nested main loop, which holds the window and Quit. So every dialog here is a
// window of our own, transient for the main window, never modal and never run in a loop of its
// own: the side bar, the window and the tray keep working, and a move of the view answers the
// open dialog first.
//
// A dialog is on screen only with the window (hidden or minimized, it waits unanswered), and is
// put there only while the launcher has the keyboard, so it never takes what the player types
// into another program; meanwhile the window asks for attention. Its text is cut to fit the view.
// A password dialog closes when its request is gone: the engine cancelled it or let it go with
// the view's load, a new page was committed, or every load it may belong to ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qvl::shell::gtk {

// Takes over the view's dialogs and printing; without `shows_dialogs` they are all answered as
// cancelled unseen and nothing prints.
void guard_page_dialogs(WebKitWebView* view, GtkWindow* toplevel, bool shows_dialogs);

// The launcher is about to navigate, reload or run a script in the view: the open dialog is
// answered as cancelled, and a leave-page prompt does not hold the move.
void before_launcher_move(WebKitWebView* view);

}  // namespace qvl::shell::gtk
