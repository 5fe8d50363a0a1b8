#include "shell/memory_limit.hpp"

#include <algorithm>
#include <charconv>

namespace qvl::shell {

WebMemoryLimit web_memory_limit(std::uint64_t physical_bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  std::uint64_t limit = web_memory_cap_mib;
  if (physical_bytes != 0)
    limit = std::clamp<std::uint64_t>(physical_bytes / 4 / mib, web_memory_floor_mib,
                                      web_memory_cap_mib);
  WebMemoryLimit out;
  out.limit_mib = static_cast<std::uint32_t>(limit);
  out.conservative = 0.5;
  out.strict = 0.75;
  out.kill = 1.0;
  // The engine measures a process's memory this often: a page growing by 500 MB/s passes the
  // limit by at most some 250 MB before it is seen.
  out.poll_seconds = 0.5;
  return out;
}

std::optional<std::uint32_t> parse_memory_limit_mib(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
  if (value < web_memory_floor_mib || value > web_memory_cap_mib) return std::nullopt;
  return value;
}

}  // namespace qvl::shell
