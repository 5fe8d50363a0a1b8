/*
 * Works out memory ceilings for engine processes, and parses what the launcher reads about them.
 * web_memory_ceiling_mib sizes a ceiling from physical memory; it feeds web_memory_limit for the
 * engine's own settings and process_memory_limits for the launcher's watch. From each
 * /proc/<pid>/status text, name_from_status and engine_process_kind give a kind and
 * held_bytes_from_status a byte count. processes_over_limit picks the pids to end, and
 * next_memory_poll sets the delay before the next look.
 */
#include "shell/memory_limit.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qvl::shell {

std::uint32_t web_memory_ceiling_mib(std::uint64_t physical_bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  // Unknown physical memory yields the cap. For known sizes, 8 GiB gives 2048 MiB, 4 GiB gives
  // 1024, and 1 GiB gives 256, which is raised to the 384 floor.
  if (physical_bytes == 0) return web_memory_cap_mib;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      physical_bytes / 4 / mib, web_memory_floor_mib, web_memory_cap_mib));
}

WebMemoryLimit web_memory_limit(std::uint32_t ceiling_mib) {
  WebMemoryLimit out;
  // One fifth is taken off with integer division: a 2048 ceiling gives 2048 - 409 = 1639 MiB, and
  // a 512 ceiling gives 410.
  out.limit_mib = ceiling_mib - ceiling_mib / 5;
  out.conservative = 0.5;
  out.strict = 0.75;
  out.kill = 1.0;
  // A page growing by 320 MB/s against a 512 MiB ceiling peaked at about 460 MiB with this
  // poll, 600 MiB at 0.5 s and 900 MiB at 1 s. The price is a few percent of one core while
  // idle, for both views together.
  out.poll_seconds = 0.25;
  return out;
}

std::optional<std::uint32_t> parse_memory_ceiling_mib(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars rejects a leading '+', spaces and values beyond uint32_t. The `at != end` test
  // rejects trailing text such as "512M".
  if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
  if (value < web_memory_floor_mib || value > web_memory_cap_mib) return std::nullopt;
  return value;
}

EngineProcess engine_process_kind(std::string_view name) {
  // The system cuts names to 15 characters.
  if (name == "WebKitWebProces" || name == "WebKitWebProcess") return EngineProcess::web;
  if (name == "WebKitNetworkPr" || name == "WebKitNetworkProcess") return EngineProcess::network;
  return EngineProcess::other;
}

ProcessMemoryLimits process_memory_limits(std::uint32_t ceiling_mib) {
  // MiB to bytes; the widening happens before the shift, so 2048 becomes 2147483648 without
  // overflow.
  const std::uint64_t bytes = std::uint64_t{ceiling_mib} << 20;
  return {bytes, bytes};
}

namespace {

std::uint64_t limit_of(EngineProcess kind, const ProcessMemoryLimits& limits) {
  switch (kind) {
    case EngineProcess::web:
      return limits.web;
    case EngineProcess::network:
      return limits.network;
    case EngineProcess::other:
      break;
  }
  // Other processes get the largest value, so processes_over_limit never picks them and
  // next_memory_poll skips them.
  return std::numeric_limits<std::uint64_t>::max();
}

// The value after "<key>:" on its own line, up to the end of that line.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // The key must fill the line's start and be followed by ':', so "Name" does not match a line
    // starting "NameX:", and a line that is only "Name:" yields nothing.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':')
      return line.substr(key.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// "   1234 kB" in bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
  const auto start = value.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  value.remove_prefix(start);
  std::uint64_t kib = 0;
  const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
  // The number must be followed by exactly " kB"; any other unit or trailing text gives none.
  if (error != std::errc{} || std::string_view(at, value.data() + value.size()) != " kB")
    return std::nullopt;
  // Refuses a figure whose byte count would not fit in 64 bits.
  if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return kib * 1024;
}

}  // namespace

std::vector<int> processes_over_limit(std::span<const ProcessFigure> figures,
                                      const ProcessMemoryLimits& limits) {
  std::vector<int> over;
  for (const auto& figure : figures)
    if (figure.bytes > limit_of(figure.kind, limits)) over.push_back(figure.pid);
  return over;
}

std::chrono::milliseconds next_memory_poll(std::span<const ProcessFigure> figures,
                                           const ProcessMemoryLimits& limits) {
  // Starting from the smallest limit covers a process that appears between two looks and grows
  // from nothing.
  std::uint64_t room = std::min(limits.web, limits.network);  // a process not seen yet
  for (const auto& figure : figures) {
    const std::uint64_t limit = limit_of(figure.kind, limits);
    if (limit == std::numeric_limits<std::uint64_t>::max()) continue;
    room = std::min(room, figure.bytes >= limit ? 0 : limit - figure.bytes);
  }
  // The fastest growth is 4294967 bytes per millisecond. With 1 GiB of room, 1073741824 / 4294967
  // = 250 ms, the longest poll. A process already at its limit gives 0, which becomes the 10 ms
  // shortest poll.
  const auto wait = std::chrono::milliseconds(room / (fastest_growth_bytes_per_second / 1000));
  return std::clamp(wait, shortest_memory_poll, longest_memory_poll);
}

std::optional<std::uint64_t> held_bytes_from_status(std::string_view status) {
  const auto anonymous = field(status, "RssAnon");
  const auto shared = field(status, "RssShmem");
  if (!anonymous || !shared) return std::nullopt;
  const auto a = kilobytes(*anonymous);
  const auto s = kilobytes(*shared);
  // The sum is refused rather than wrapped when it would pass the 64-bit maximum.
  if (!a || !s || *a > std::numeric_limits<std::uint64_t>::max() - *s) return std::nullopt;
  return *a + *s;
}

std::optional<std::string_view> name_from_status(std::string_view status) {
  auto value = field(status, "Name");
  if (!value) return std::nullopt;
  // The name follows a tab; it may itself hold spaces.
  if (!value->empty() && value->front() == '\t') value->remove_prefix(1);
  return value;
}

}  // namespace qvl::shell
