/*
 * Keeps per-view rules for when a page's dialogs and print requests are shown, and trims page text
 * for display. PageGuard reads its injected clock at each event. It holds the times of recently
 * shown dialogs, the last player gesture and a pending launcher move. Each show or true answer
 * must be matched by dialog_closed or print_closed before another is allowed. The window helpers
 * decide placement and urgency from two flags.
 */
#include "shell/page_guard.hpp"

namespace qvl::shell {

DialogAnswer PageGuard::dialog_requested(DialogKind kind) {
  const auto now = clock_();
  // A move expires after move_lifetime, and is also dropped if the clock reads earlier than when
  // it was recorded.
  if (move_ && (now < *move_ || now - *move_ >= move_lifetime)) move_.reset();
  if (move_)
    return kind == DialogKind::leave_page ? DialogAnswer::leave_unseen
                                          : DialogAnswer::cancel_unseen;
  if (!shows_dialogs_ || dialog_open_) return DialogAnswer::cancel_unseen;
  while (!shown_.empty() && now - shown_.front() >= dialog_window) shown_.pop_front();
  if (shown_.size() >= dialogs_per_window) return DialogAnswer::cancel_unseen;
  shown_.push_back(now);
  dialog_open_ = true;
  return DialogAnswer::show;
}

void PageGuard::player_input() {
  move_.reset();
  gesture_ = clock_();
}

bool PageGuard::print_requested() {
  if (!shows_dialogs_ || !gesture_) return false;
  const auto elapsed = clock_() - *gesture_;
  gesture_.reset();  // one request per gesture, whether or not it opened anything
  // A gesture dated in the future, or older than 2 s, allows nothing, but it was still used up
  // above.
  if (print_open_ || elapsed < std::chrono::steady_clock::duration::zero() ||
      elapsed > gesture_lifetime)
    return false;
  print_open_ = true;
  return true;
}

DialogPlace dialog_place(LauncherWindow window, bool on_screen) {
  if (!window.shown) return DialogPlace::waiting;
  // A hidden window always waits; a shown one puts a dialog on screen only if it is already there
  // or the launcher has the keyboard.
  return on_screen || window.active ? DialogPlace::on_screen : DialogPlace::waiting;
}

bool asks_attention(LauncherWindow window, bool dialog_waiting) {
  return dialog_waiting && window.shown && !window.active;
}

namespace {

// The length in bytes of the character starting at `at`, and whether it breaks the line (CR LF
// is one break of two bytes).
struct Character {
  std::size_t size;
  bool breaks;
};

Character character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // The lead byte gives the expected length; a stray continuation byte (0x80 to 0xBF) is below
  // 0xC0 and so counts as one character.
  std::size_t size = byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  for (std::size_t k = 1; k < size; ++k) {
    if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
      size = 1;  // not valid UTF-8: taken byte by byte
      break;
    }
  }
  const auto c = text.substr(at, size);
  // CR followed by LF is taken as one two-byte break.
  if (c == "\r" && at + 1 < text.size() && text[at + 1] == '\n') return {2, true};
  const bool breaks = c == "\n" || c == "\r" || c == "\v" || c == "\f" || c == "\x1c" ||
                      c == "\x1d" || c == "\x1e" || c == "\u0085" || c == "\u2028" || c == "\u2029";
  return {size, breaks};
}

}  // namespace

std::string page_text_to_show(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::string shown;
  std::size_t chars = 0, lines = 1;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = character_at(text, at);
    // The limits are checked before a character is added, so the ellipsis appears only when text
    // remains. With max_lines 2, "a\nb\nc" gives "a\nb…".
    if (chars == max_chars || (c.breaks && lines == max_lines)) return shown + "\u2026";
    ++chars;
    if (c.breaks) {
      ++lines;
      shown += '\n';
    } else {
      shown.append(text.substr(at, c.size));
    }
    at += c.size;
  }
  return shown;
}

}  // namespace qvl::shell
