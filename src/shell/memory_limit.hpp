#pragma once
// How much memory one web process may use before the engine ends it. A page that keeps
// allocating is stopped there instead of taking the machine's memory; the view then comes back
// through its bounded reload.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvl::shell {

struct WebMemoryLimit {
  std::uint32_t limit_mib = 0;  // the process is ended once its own memory reaches this
  // Fractions of the limit at which the process starts giving caches back, gently then hard.
  double conservative = 0;
  double strict = 0;
  double kill = 0;  // 1: ended at the limit itself
  double poll_seconds = 0;
};

inline constexpr std::uint32_t web_memory_cap_mib = 2048;
inline constexpr std::uint32_t web_memory_floor_mib = 256;

// A quarter of the machine's physical memory, between 256 MiB and 2 GiB; 2 GiB when the size is
// not known (0).
WebMemoryLimit web_memory_limit(std::uint64_t physical_bytes);

// A limit in MiB from text (a test build's override): digits only, within the floor and the cap.
std::optional<std::uint32_t> parse_memory_limit_mib(std::string_view text);

}  // namespace qvl::shell
