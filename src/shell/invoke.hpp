#pragma once
// Routing of one page request through the invoke key, the permission set and the handler.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "shell/permissions.hpp"

namespace qvl::shell {

struct InvokeRouting {
  std::string_view invoke_key;
  const ResolvedPermissions* permissions = nullptr;
  const CommandHandler* handler = nullptr;
};

enum class InvokeOutcome {
  discarded,  // no valid invoke key: no reply at all
  answered,   // refused or answered by the shell or the handler
  handed_on,  // the handler took it (it may answer later, from a task)
};

// Reads what the page sent as the body, {"args": <object>}; none when the engine cannot give it
// or it is too large.
using BodyReader = std::function<std::optional<std::string>()>;

// `presented_key` is the request's invoke key header. The body is read only after the key has
// matched: reading a body can be costly, and the engine's own read is not safe for every body a
// page can send. `request` carries command, caller labels, app and responder; the caller's
// origin comes from the view, not the body. `caller` must not point into `request`, which is
// moved on.
InvokeOutcome route_invoke(const InvokeRouting& routing, std::string_view presented_key,
                           const BodyReader& read_body, const Caller& caller,
                           InvokeRequest request);

// Page-chosen text made safe for a diagnostic line: printable ASCII, the rest escaped, cut short.
std::string printable(std::string_view text, std::size_t limit = 64);

// "invalid args `key` for command `name`: reason"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Declared arguments, read the way every command reads them.
Result<std::string> read_string_arg(const InvokeRequest& request, std::string_view key);
Result<Channel> read_channel_arg(const InvokeRequest& request, std::string_view key);

}  // namespace qvl::shell
