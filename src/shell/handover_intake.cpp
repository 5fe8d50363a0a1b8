/*
 * Keeps each connection's partial line in a map keyed by id, with a list of ids in arrival order;
 * each entry holds its own list iterator for constant-time removal, and buffered_ sums all held
 * text. The caller adds connections, feeds reads to receive, and closes what receive, expired or
 * victim name.
 */
#include "shell/handover_intake.hpp"

namespace qvl::shell {

void HandoverIntake::add(int id, TimePoint now) {
  remove(id);  // a reused descriptor is a new connection
  order_.push_back(id);
  // The id was just appended, so prev(end) is its place in order_, which remove later erases
  // through.
  entries_.emplace(id, Entry{now, {}, std::prev(order_.end())});
}

void HandoverIntake::remove(int id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  buffered_ -= found->second.text.size();
  order_.erase(found->second.at);
  entries_.erase(found);
}

bool HandoverIntake::idle(int id) const {
  const auto found = entries_.find(id);
  return found != entries_.end() && found->second.text.empty();
}

std::optional<int> HandoverIntake::victim() const {
  for (int id : order_)
    if (entries_.at(id).text.empty()) return id;
  // Every entry has text here, so the front is the oldest partial line.
  if (!order_.empty()) return order_.front();
  return std::nullopt;
}

HandoverIntake::Received HandoverIntake::receive(int id, std::string_view bytes) {
  Received out;
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    out.kind = Received::Kind::dropped;
    return out;
  }
  Entry& entry = found->second;
  const auto end = bytes.find('\n');
  const std::string_view part = bytes.substr(0, end);
  const bool complete = end != std::string_view::npos;
  const std::size_t length = entry.text.size() + part.size();
  // Our own second start writes a JSON object and nothing before it.
  const bool not_an_object = entry.text.empty() && !part.empty() && part.front() != '{';
  // Bytes after the first newline are ignored; a newline with nothing before it at all is dropped.
  if (not_an_object || length > limits_.line_bytes || (complete && length == 0)) {
    remove(id);
    out.kind = Received::Kind::dropped;
    return out;
  }
  if (complete) {
    out.kind = Received::Kind::line;
    out.line.reserve(length);
    out.line.append(entry.text).append(part);
    remove(id);
    return out;
  }
  // Room in the byte budget comes from the largest other partial lines.
  while (buffered_ + part.size() > limits_.total_bytes) {
    int largest = -1;
    std::size_t most = 0;
    for (const auto& [other, held] : entries_)
      if (other != id && held.text.size() > most) largest = other, most = held.text.size();
    // Example: another entry holds 300 bytes and this one would reach 200, so the other is
    // evicted; had it held 200, this one is dropped.
    if (largest < 0 || most <= entry.text.size() + part.size()) {
      remove(id);  // this one is the largest
      out.kind = Received::Kind::dropped;
      return out;
    }
    remove(largest);
    out.evicted.push_back(largest);
  }
  entry.text.append(part);
  buffered_ += part.size();
  return out;
}

std::vector<int> HandoverIntake::expired(TimePoint now) const {
  std::vector<int> out;
  for (int id : order_) {
    // Entries are added in time order, so the first one still within its wait ends the scan.
    if (now - entries_.at(id).since < limits_.wait) break;
    out.push_back(id);
  }
  return out;
}

std::optional<HandoverIntake::TimePoint> HandoverIntake::next_deadline() const {
  if (order_.empty()) return std::nullopt;
  return entries_.at(order_.front()).since + limits_.wait;
}

}  // namespace qvl::shell
