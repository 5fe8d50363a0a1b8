#pragma once
// How often a view whose web process ended is reloaded: a few times within a minute, so a page
// that ends its own process on load cannot keep the launcher reloading it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace qvl::shell {

class ReloadBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t default_reloads = 3;
  static constexpr std::chrono::seconds default_window{60};

  explicit ReloadBudget(Clock clock = std::chrono::steady_clock::now,
                        std::size_t reloads = default_reloads,
                        std::chrono::seconds window = default_window)
      : clock_(std::move(clock)), reloads_(reloads), window_(window) {}

  // True, and counted, when one more reload fits within the window.
  bool take();

 private:
  Clock clock_;
  std::size_t reloads_;
  std::chrono::seconds window_;
  std::deque<std::chrono::steady_clock::time_point> taken_;
};

}  // namespace qvl::shell
