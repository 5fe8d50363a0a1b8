#pragma once
// A process-wide debounce: at most one accepted request per window, measured on the monotonic
// clock from the last accepted one. The lock is held only to test and store the instant.

#include <mutex>
#include <optional>

#include "base/clock.hpp"

namespace qvl {

class Debounce {
 public:
  Debounce(MonotonicClock::duration window, NowFn now) : window_(window), now_(std::move(now)) {}

  // True when a request may go ahead now; the instant is then stored at once, before the work,
  // so a request whose work fails still opens a new window. A refused request moves nothing.
  bool try_accept() {
    std::lock_guard lock(mutex_);
    const Instant now = now_();
    if (last_accepted_at_ && elapsed_since(*last_accepted_at_, now) < window_) return false;
    last_accepted_at_ = now;
    return true;
  }

 private:
  MonotonicClock::duration window_;
  NowFn now_;
  std::mutex mutex_;
  std::optional<Instant> last_accepted_at_;
};

}  // namespace qvl
