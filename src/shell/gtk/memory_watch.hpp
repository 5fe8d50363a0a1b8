#pragma once
// The launcher's own watch over the engine's processes. The engine checks a web process's limit
// only when the page's thread gets back to its event loop; a page that never does (a synchronous
// loop, microtasks only, a worker growing while the page waits) is never checked. This watch reads
// every engine process's memory from the system on a thread of its own and ends (SIGKILL) the one
// past its limit, and it tells when a network process starts and when it is gone, however it
// ended.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/memory_limit.hpp"

namespace qvl::shell::gtk {

struct MemoryWatchEvent {
  enum class Kind { ended_over_limit, network_started, network_ended };
  Kind kind = Kind::ended_over_limit;
  int pid = 0;
  EngineProcess process = EngineProcess::other;
  std::uint64_t bytes = 0;  // what it held when the watch ended it
};

class MemoryWatch {
 public:
  // Called on the watch's own thread.
  using Report = std::function<void(const MemoryWatchEvent&)>;

  // Watches the engine processes among the descendants of `root` (the launcher itself).
  MemoryWatch(int root, ProcessMemoryLimits limits, Report report);
  ~MemoryWatch();
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

 private:
  struct Tracked {
    int pidfd = -1;  // ends the very process seen, even once its number is taken again
    EngineProcess kind = EngineProcess::other;
    bool ended = false;  // by the watch, which waits for it to be gone
  };

  void run();
  std::vector<ProcessFigure> look();
  void end_over_limit(const std::vector<ProcessFigure>& figures);
  void forget_ended(const std::vector<int>& ended);

  const int root_;
  const ProcessMemoryLimits limits_;
  Report report_;
  int stop_fd_ = -1;
  std::string root_name_;
  bool unsettled_ = false;  // a process below was seen before it started its program
  std::map<int, std::chrono::steady_clock::time_point> starting_;  // since when, by pid
  std::map<int, Tracked> tracked_;
  std::thread thread_;
};

}  // namespace qvl::shell::gtk
