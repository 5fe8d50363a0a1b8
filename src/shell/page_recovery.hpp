#pragma once
// How a view comes back from a page stuck in its own script and from a web process that ended.
//
// The page takes every move the launcher asks of its view (a navigation, a reload, a history step
// by its own script) on the thread its script runs on. A page that never yields there (a loop of
// dialogs answered unseen, or an endless loop) takes none of them. So each move is watched: when
// no load has started stuck_after later and the page's process has not answered a question sent
// with the move (a move within the page starts no load, but its process answers), the page is
// stuck; its process is ended and the move made again from the launcher's own process. A process
// ended that way comes back through that move alone; one that ended by itself (a crash, the memory
// limit) comes back through the bounded reload.

#include <chrono>
#include <functional>
#include <optional>

#include "shell/reload_budget.hpp"

namespace qvl::shell {

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds stuck_after{3};

  explicit PageRecovery(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // The launcher asked the view to move; returns the number of the question sent with the move.
  unsigned move_asked();
  // The page's process answered question `probe`; an answer to an earlier move's question says
  // nothing of the last one.
  void probe_answered(unsigned probe);
  void load_started() { awaited_.reset(); }
  // True, once, when the last move is stuck: stuck_after has passed since it was asked, no load
  // has started and its question is unanswered. The caller then ends the page's process and
  // makes the move again.
  bool take_stuck();
  // The view's web process ended: true when the view is to be reloaded (a process that ended by
  // itself, within `budget`); false for the process the watch ended, whose move loads the view.
  bool reload_after_ending(ReloadBudget& budget);

 private:
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> awaited_;
  unsigned probe_ = 0;
  bool probe_answered_ = false;
  bool ended_by_watch_ = false;
};

}  // namespace qvl::shell
