#pragma once
// The message a second start hands to the running instance: one line of JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  // What lets the running window take the foreground: the desktop's startup-notification id of
  // the second start, or else the display server's time of its request (0: none).
  std::string startup_id;
  std::uint32_t time = 0;
};

// Longest line the running instance reads; a longer one is not a hand-over.
inline constexpr std::size_t max_handover_line = 64 * 1024;

// The line, newline included.
std::string handover_line(const Handover& handover);

// A hand-over from one complete line (without its newline): a JSON object with "args" (texts)
// and "cwd" (a text), optionally "startup_id" (a text) and "time" (an unsigned 32-bit number).
// Anything else is none.
std::optional<Handover> parse_handover(std::string_view line);

}  // namespace qvl::shell
