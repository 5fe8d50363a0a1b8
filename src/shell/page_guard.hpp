#pragma once
// What a page may do with the engine's dialogs (alert, confirm, prompt, leave-page prompts,
// HTTP authentication) and with printing, decided per view. The page is held while a dialog is
// open, so these rules keep a hostile page from holding the view, the side bar or the window:
// a few dialogs within a short time, then the rest are answered as cancelled unseen; a move the
// launcher asked for is held by no dialog the page opens before it happens (a leave-page prompt
// is answered "leave"); the print dialog only in answer to the player's own click or key in the
// view, one at a time.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::shell {

enum class DialogKind { script, leave_page, authentication };

enum class DialogAnswer {
  show,           // show it to the player and wait for the answer
  cancel_unseen,  // answer as cancelled (stay on the page, no credentials) without showing it
  leave_unseen,   // a leave-page prompt answered "leave" without showing it
};

class PageGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t dialogs_per_window = 3;
  static constexpr std::chrono::seconds dialog_window{10};
  static constexpr std::chrono::milliseconds gesture_lifetime{2000};
  static constexpr std::chrono::seconds move_lifetime{5};

  // Without `shows_dialogs` (a view of the launcher's own) every dialog is cancelled unseen and
  // nothing prints.
  explicit PageGuard(bool shows_dialogs = true, Clock clock = std::chrono::steady_clock::now)
      : shows_dialogs_(shows_dialogs), clock_(std::move(clock)) {}

  // The page asks for a dialog; with `show` it counts as open until dialog_closed().
  DialogAnswer dialog_requested(DialogKind kind);
  void dialog_closed() { dialog_open_ = false; }
  bool dialog_open() const { return dialog_open_; }

  // The launcher navigates, reloads or runs a script in the view: until the next load starts, the
  // player acts in the view or move_lifetime has passed, the page's dialogs are answered unseen.
  void launcher_moves() { move_ = clock_(); }
  void load_started() { move_.reset(); }

  // The player's own click or key in the view.
  void player_input();

  // The page asks to print; true: open the print dialog, which counts as open until
  // print_closed(). Each click or key allows one print dialog.
  bool print_requested();
  void print_closed() { print_open_ = false; }
  bool print_open() const { return print_open_; }

 private:
  bool shows_dialogs_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> shown_;
  std::optional<std::chrono::steady_clock::time_point> gesture_;
  bool dialog_open_ = false;
  bool print_open_ = false;
  std::optional<std::chrono::steady_clock::time_point> move_;
};

// Where the page's open dialog (or print dialog) belongs, given the launcher's window. Nothing is
// on screen while the window is hidden or minimized: the dialog waits, unanswered, for the window
// to come back. A waiting dialog is put on screen only while the launcher has the keyboard (its
// window or one of its dialogs is the active one), so it never takes the keys the player types
// into another program; once on screen it stays there while the player works elsewhere.
struct LauncherWindow {
  bool shown = false;   // mapped and not minimized
  bool active = false;  // the launcher's window or one of its dialogs has the keyboard
};
enum class DialogPlace { on_screen, waiting };
DialogPlace dialog_place(LauncherWindow window, bool on_screen);
// Whether the window asks for the player's attention (the urgency hint): a dialog waits for the
// player to come back to a window that is shown.
bool asks_attention(LauncherWindow window, bool dialog_waiting);

// A page's text (a message, a prompt's default, a realm, a host) as a dialog shows it: at most
// max_chars characters and max_lines lines, cut with an ellipsis; the rest would only grow the
// dialog past the screen. Every line break the toolkit honours counts (LF, CR, CR LF as one, VT,
// FF, NEL, the line and paragraph separators, the information separators) and is shown as a
// line feed. The text is UTF-8; it is never cut inside a character.
inline constexpr std::size_t page_text_max_chars = 1000;
inline constexpr std::size_t page_text_max_lines = 20;
std::string page_text_to_show(std::string_view text, std::size_t max_chars = page_text_max_chars,
                              std::size_t max_lines = page_text_max_lines);

}  // namespace qvl::shell
