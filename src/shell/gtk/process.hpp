#pragma once
// This process's own command line and program file, and starting that program anew.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qvl::shell::gtk {

inline std::vector<std::string> own_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The program file's path as it is now. Taken once at start: an installer that replaces the
// file by a rename leaves /proc/self/exe pointing at the old, deleted image.
std::string program_path();

// The display server's time now, standing for the moment of this start; 0 off X11. Needs the
// toolkit set up.
std::uint32_t display_time();

// Starts `program` with this process's own arguments (its argv[0] included), not waiting for it.
Status start_program_again(const std::string& program);

}  // namespace qvl::shell::gtk
