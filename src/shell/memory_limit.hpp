#pragma once
// How much memory one web process may use before the engine ends it. A page that keeps
// allocating is stopped there instead of taking the machine's memory; the view then comes back
// through its bounded reload.
//
// The engine checks its limit only when the page's thread gets back to its event loop, so the
// launcher also watches each engine process's memory from outside and ends one that passes its
// ceiling, whatever its script does.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// ---- The launcher's own watch ----------------------------------------------------------------

// The engine processes the watch holds to a limit; every other process below the launcher (the
// sandbox's own) is only looked through.
enum class EngineProcess { other, web, network };

// From the process's name as the system shows it (at most 15 characters).
EngineProcess engine_process_kind(std::string_view name);

// The most each kind may hold, in bytes, before the watch ends it.
struct ProcessMemoryLimits {
  std::uint64_t web = 0;
  std::uint64_t network = 0;
};

// A web process may hold the ceiling itself (the engine, when it gets to check, ends it a fifth
// below). The network process gets the same: it holds for a page what the page sends or keeps
// there (unsent socket data, Blobs), so a page gains no room through it, while its own work
// (a few tens of MiB) stays far below.
ProcessMemoryLimits process_memory_limits(std::uint32_t ceiling_mib);

struct ProcessFigure {
  int pid = 0;
  EngineProcess kind = EngineProcess::other;
  std::uint64_t bytes = 0;  // what the process holds for itself
};

// The processes that hold more than their kind may.
std::vector<int> processes_over_limit(std::span<const ProcessFigure> figures,
                                      const ProcessMemoryLimits& limits);

// How fast the watch takes a page to grow its process at most (pages here grew by 3.2 GB/s at
// most, writing one byte per new page), and how often it looks at most and at least: near a
// limit a hundred times a second, far from one four times, as the engine does. A look (the
// children of every launcher thread, the status file of each process below) takes about 0.3 ms,
// 0.12% of a core at four a second; the memory map's rollup would cost 1-2 ms per process.
inline constexpr std::uint64_t fastest_growth_bytes_per_second = std::uint64_t{4} << 30;
inline constexpr std::chrono::milliseconds shortest_memory_poll{10};
inline constexpr std::chrono::milliseconds longest_memory_poll{250};

// When to look again: before the process closest to its limit could reach it at the fastest
// growth, and before a process not yet seen could grow from nothing to the smallest limit.
std::chrono::milliseconds next_memory_poll(std::span<const ProcessFigure> figures,
                                           const ProcessMemoryLimits& limits);

// What a process holds for itself, from its /proc/<pid>/status text: resident anonymous memory
// plus resident shared memory (a page's data the engine hands between processes lives there).
// None when either line is missing.
std::optional<std::uint64_t> held_bytes_from_status(std::string_view status);

// The process's name from the same text ("Name:"), none when missing.
std::optional<std::string_view> name_from_status(std::string_view status);

}  // namespace qvl::shell
