#pragma once
// Which connections to the single-instance socket are kept while their hand-over line arrives.
// Any local program of the same user can connect, so the table is bounded in connections and
// in bytes, and a crowd of idle or slow connections gives way to new ones: those that have sent
// nothing go first, oldest first, then the slowest partial lines. A complete line leaves the
// table the moment it arrives, so nothing ever pushes it out.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/handover.hpp"

namespace qvl::shell {

class HandoverIntake {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Limits {
    std::size_t connections = 256;
    std::size_t line_bytes = max_handover_line;  // one connection's line, newline excluded
    std::size_t total_bytes = 1024 * 1024;       // all partial lines together
    std::chrono::milliseconds wait{2000};        // a real second start sends at once
  };

  explicit HandoverIntake(Limits limits) : limits_(limits) {}
  HandoverIntake() : HandoverIntake(Limits{}) {}

  // Takes a new connection in. The caller first makes room while `full()`.
  void add(int id, TimePoint now);
  bool full() const { return order_.size() >= limits_.connections; }

  // The connection to give up next for room: the oldest that has sent nothing, else the one
  // whose line has been arriving longest. None when the table is empty.
  std::optional<int> victim() const;

  struct Received {
    enum class Kind { waiting, line, dropped } kind = Kind::waiting;
    std::string line;          // with `line`: the text before the first newline
    std::vector<int> evicted;  // other connections given up to keep the byte budget
  };
  // Bytes read from a connection. A line or a drop takes the connection out of the table; the
  // caller closes it and every evicted one. Text that cannot start a hand-over is dropped.
  Received receive(int id, std::string_view bytes);

  // Connections that waited too long, oldest first. They stay in the table until removed.
  std::vector<int> expired(TimePoint now) const;

  void remove(int id);
  bool contains(int id) const { return entries_.count(id) != 0; }
  bool idle(int id) const;
  std::size_t size() const { return order_.size(); }
  std::size_t buffered() const { return buffered_; }
  std::optional<TimePoint> next_deadline() const;
  std::vector<int> ids() const { return {order_.begin(), order_.end()}; }

 private:
  struct Entry {
    TimePoint since;
    std::string text;
    std::list<int>::iterator at;
  };
  Limits limits_;
  std::list<int> order_;  // oldest first
  std::unordered_map<int, Entry> entries_;
  std::size_t buffered_ = 0;
};

}  // namespace qvl::shell
