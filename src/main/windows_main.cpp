// The launcher's portable start on Windows, without a window (the web-view runtime is not
// available to this build): reads the built-in configuration, finds FiveM through the Win32
// services and prints what it found.
#include <cstdio>
#include <string>

#include "fivem/fivem.hpp"
#include "main/config.hpp"
#include "os/windows/windows_os.hpp"

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main() {
  using namespace qvl;
  const shell::AppContext context = generated_context(shell::AssetProvider(shell::AssetTable{}));
  print_line("name: " + context.package.name);
  print_line("version: " + context.package.version.text());
  print_line("identifier: " + context.config.identifier);
  print_line("update endpoint: " +
             context.config.plugins["updater"]["endpoints"][0].get<std::string>());
  print_line("window icon: " + (context.window_icon
                                    ? std::to_string(context.window_icon->width) + "x" +
                                          std::to_string(context.window_icon->height)
                                    : std::string("none")));

  os::WindowsOs windows;
  const bool protocol = fivem::fivem_protocol_registered(windows);
  const auto exe = fivem::find_fivem_exe(windows);
  print_line(std::string("fivem protocol: ") + (protocol ? "registered" : "not registered"));
  print_line("fivem exe: " + exe.value_or("not found"));
  auto state = fivem::fivem_state(windows, "bar");
  print_line("fivem_state: " + (state ? state->dump() : state.error()));
  std::fflush(stdout);
  return 0;
}
