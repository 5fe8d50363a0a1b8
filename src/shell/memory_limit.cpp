#include "shell/memory_limit.hpp"

#include <algorithm>
#include <charconv>

namespace qvl::shell {

std::uint32_t web_memory_ceiling_mib(std::uint64_t physical_bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (physical_bytes == 0) return web_memory_cap_mib;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      physical_bytes / 4 / mib, web_memory_floor_mib, web_memory_cap_mib));
}

WebMemoryLimit web_memory_limit(std::uint32_t ceiling_mib) {
  WebMemoryLimit out;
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
  if (text.empty() || error != std::errc{} || at != end) return std::nullopt;
  if (value < web_memory_floor_mib || value > web_memory_cap_mib) return std::nullopt;
  return value;
}

}  // namespace qvl::shell
