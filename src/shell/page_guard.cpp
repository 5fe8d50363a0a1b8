#include "shell/page_guard.hpp"

namespace qvl::shell {

DialogAnswer PageGuard::dialog_requested(DialogKind kind) {
  const auto now = clock_();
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
  if (print_open_ || elapsed < std::chrono::steady_clock::duration::zero() ||
      elapsed > gesture_lifetime)
    return false;
  print_open_ = true;
  return true;
}

std::string page_text_to_show(std::string_view text, std::size_t max_chars, std::size_t max_lines) {
  std::size_t chars = 0, lines = 1;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (chars == max_chars || (byte == '\n' && lines == max_lines))
      return std::string(text.substr(0, at)) + "\u2026";
    ++chars;
    if (byte == '\n') ++lines;
  }
  return std::string(text);
}

}  // namespace qvl::shell
