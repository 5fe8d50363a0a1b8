#pragma once
// Finding FiveM, starting it for one of the community's two servers, and the commands and the
// site-started play built on that. Every function takes the OS services by reference.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/debounce.hpp"
#include "base/result.hpp"
#include "os/services.hpp"
#include "shell/bridge.hpp"

namespace qvl::shell {
class App;
}

namespace qvl::fivem {

// The community's game servers: 0 the main server, 1 the second server ("kelmira").
enum class ServerIndex { main = 0, second = 1 };

// Success holds how FiveM was started: false, the connect URI went to FiveM's protocol handler;
// true, "FiveM.exe" was started without a server. Failure: "fivem_missing" or "launch_failed".
using LaunchOutcome = Result<bool>;

struct FivemState {
  bool installed = false;
  bool protocol = false;
};
shell::Json to_json(const FivemState& state);

// "fivem://connect/" and the server's address or join link.
std::string connect_uri(ServerIndex server);
// "main" or "kelmira", as the side bar page knows them.
std::string_view server_name(ServerIndex server);
// "ok", "opened", "missing" or "failed".
std::string_view launch_state(const LaunchOutcome& outcome);
// The one-line script that reports a site-started launch to the side bar's hook.
std::string page_hook_script(ServerIndex server, std::string_view state);
// https://<FiveM's web host>/
std::string fivem_download_url();

bool fivem_protocol_registered(os::OsServices& os);
std::optional<std::string> find_fivem_exe(os::OsServices& os);

// Starts explorer.exe from the Windows folder with `target` as its one argument.
Status spawn_explorer(os::OsServices& os, std::string_view target);

LaunchOutcome launch_fivem(os::OsServices& os, ServerIndex server);

// Commands; `caller` is the label of the web view that asked.
shell::CommandReply play(os::OsServices& os, std::string_view caller);
shell::CommandReply fivem_state(os::OsServices& os, std::string_view caller);
shell::CommandReply open_fivem_download(os::OsServices& os, std::string_view caller);

// The process-wide window of site-started launches: one accepted request per 3 seconds, for
// both servers together.
class LaunchDebounce : public Debounce {
 public:
  static constexpr MonotonicClock::duration window = std::chrono::seconds(3);

  explicit LaunchDebounce(NowFn now = system_monotonic_now()) : Debounce(window, std::move(now)) {}
};

// A join link met in the site view: debounced launch, then the outcome reported to the side bar
// through its page hook when the "bar" view exists. Main thread.
void play_server(shell::App& app, os::OsServices& os, ServerIndex server, LaunchDebounce& debounce);

}  // namespace qvl::fivem
