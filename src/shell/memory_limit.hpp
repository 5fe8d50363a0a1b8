#pragma once
// How much memory one web process may use before the engine ends it. A page that keeps
// allocating is stopped there instead of taking the machine's memory; the view then comes back
// through its bounded reload.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvl::shell {

inline constexpr std::uint32_t web_memory_cap_mib = 2048;
inline constexpr std::uint32_t web_memory_floor_mib = 384;

// The most one web process may hold: a quarter of the machine's physical memory, between
// 384 MiB and 2 GiB; 2 GiB when the size is not known (0).
std::uint32_t web_memory_ceiling_mib(std::uint64_t physical_bytes);

// The engine's memory-pressure settings for a ceiling.
struct WebMemoryLimit {
  std::uint32_t limit_mib = 0;  // the engine's limit: the process is ended once it reaches it
  // Fractions of the limit at which the process gives caches back, gently then hard, and is
  // ended (1: at the limit itself).
  double conservative = 0;
  double strict = 0;
  double kill = 0;
  double poll_seconds = 0;
};

// A page keeps growing between two polls and while the engine ends its process, so the limit is
// a fifth below the ceiling: room for a page growing by 400 MB/s at a 2 GiB ceiling.
WebMemoryLimit web_memory_limit(std::uint32_t ceiling_mib);

// A ceiling in MiB from text (a test build's override): digits only, within the floor and cap.
std::optional<std::uint32_t> parse_memory_ceiling_mib(std::string_view text);

}  // namespace qvl::shell
