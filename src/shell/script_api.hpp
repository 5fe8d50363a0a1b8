#pragma once
// The shell's global script API, injected into the top frame of every view at document start.

#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell {

// Name of the global object pages find the API under.
inline constexpr std::string_view global_object_name = "__SHELL__";
// Function the shell calls to hand a channel its next message.
inline constexpr std::string_view channel_delivery_name = "__SHELL_CHANNEL__";
// Scheme the page reaches the command bridge through.
inline constexpr std::string_view ipc_scheme = "ipc";
// Request header that carries the invoke key (the core API sends it under this name).
inline constexpr std::string_view invoke_key_header = "Qvl-Invoke-Key";

// The core API, then the opener's and the updater's members, in injection order.
std::vector<std::string> global_scripts();

// One script that runs the given scripts with the invoke key in scope.
std::string bind_invoke_key(const std::vector<std::string>& scripts, std::string_view key);

// The page-side call that delivers one channel message.
std::string channel_delivery_script(unsigned long long channel_id, std::string_view json);

}  // namespace qvl::shell
