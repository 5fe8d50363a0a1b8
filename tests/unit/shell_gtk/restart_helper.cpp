// Stands for the launcher in the restart test: takes its program path at start, says so in the
// file $QVL_MARK, waits until $QVL_GO exists, then starts its program again and ends.
// Started again, it only says so.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "shell/gtk/process.hpp"

int main() {
  const std::string program = qvl::shell::gtk::program_path();
  const char* mark = std::getenv("QVL_MARK");
  const char* go = std::getenv("QVL_GO");
  if (!mark || !go) return 2;
  // Started again as the old image: say so and stop, so a failing test ends.
  if (std::getenv("QVL_RESTARTED")) {
    std::ofstream(mark, std::ios::app) << "old image again\n";
    return 0;
  }
  std::ofstream(mark, std::ios::app) << "started\n";
  setenv("QVL_RESTARTED", "1", 1);
  for (int i = 0; i < 3000 && access(go, F_OK) != 0; ++i) usleep(10 * 1000);
  if (auto started = qvl::shell::gtk::start_program_again(program); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  return 0;
}
