#include "shell/timeline.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

namespace qvl::shell {
namespace {

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The process's start on the boot clock, from /proc (in clock ticks, so to 10 ms); the first
// mark stands in when it cannot be read.
double exec_ms() {
  if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
    char buffer[1024];
    std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    buffer[got] = '\0';
    // The command name may hold spaces and parentheses: fields are counted after the last ')'.
    if (const char* field = std::strrchr(buffer, ')')) {
      // The start time is field 22; field 3 comes right after the ')'.
      for (int n = 2; n < 22 && field; ++n) field = std::strchr(field + 1, ' ');
      long ticks_per_second = sysconf(_SC_CLK_TCK);
      if (field && ticks_per_second > 0)
        return std::strtod(field + 1, nullptr) * 1000.0 / static_cast<double>(ticks_per_second);
    }
  }
  return boot_clock_ms();
}

struct Timeline {
  bool enabled = false;
  double start_ms = 0;
  Timeline() {
    const char* value = std::getenv("QVL_STARTUP_TIMELINE");
    enabled = value && *value && std::strcmp(value, "0") != 0;
    if (enabled) start_ms = exec_ms();
  }
};

const Timeline& timeline() {
  static const Timeline instance;
  return instance;
}

}  // namespace

bool timeline_enabled() {
  return timeline().enabled;
}

void timeline_mark(std::string_view milestone) {
  const Timeline& line = timeline();
  if (!line.enabled) return;
  std::fprintf(stderr, "timeline %.1f %.*s\n", boot_clock_ms() - line.start_ms,
               static_cast<int>(milestone.size()), milestone.data());
  std::fflush(stderr);
}

}  // namespace qvl::shell
