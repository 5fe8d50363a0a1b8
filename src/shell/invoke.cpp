/*
 * Routes one page request through a fixed order of checks, and reads its declared arguments. The
 * invoke key is checked first. Only then is the body read and parsed, then the permission set is
 * consulted, then the args are validated and the handler is called. A bad key, an unreadable body
 * or a non-object body gets no reply at all. Later failures get an error reply, and to_wire maps
 * those to status 400. Argument readers return Result values whose error text follows the
 * invalid_args form.
 */
#include "shell/invoke.hpp"

#include <cstdio>

namespace qvl::shell {
namespace {

// Differing lengths return at once. Equal lengths are compared over every byte, ORing the XOR of
// each pair, so the loop runs the same number of steps wherever the first mismatch lies.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args(command, key, reason);
}

// Returns null both when the key is absent and when args is not an object, so callers report both
// as a missing key.
const Json* find_arg(const InvokeRequest& request, std::string_view key) {
  if (!request.args.is_object()) return nullptr;
  auto found = request.args.find(key);
  return found == request.args.end() ? nullptr : &*found;
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (unsigned char c : text.substr(0, limit)) {
    // The backslash is escaped too, so a literal "\x41" in page text cannot be mistaken for an
    // escape in the output.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Four characters for "\xNN" plus snprintf's terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  // The ellipsis marks text cut at `limit`; with the default of 64, a 100-byte command shows 64
  // bytes then "...".
  if (text.size() > limit) out += "...";
  return out;
}

std::string to_wire(const Json& message) {
  // Compact output with no ASCII escaping; invalid UTF-8 in strings is replaced by U+FFFD instead
  // of making dump throw.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

WireReply to_wire(const CommandReply& reply) {
  if (reply.ok()) return {200, to_wire(reply.value())};
  return {400, to_wire(Json(reply.error()))};
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

InvokeOutcome route_invoke(const InvokeRouting& routing, std::string_view presented_key,
                           const BodyReader& read_body, const Caller& caller,
                           InvokeRequest request) {
  auto discard = [&request](const char* why) {
    std::fprintf(stderr, "ipc: discarded a request for \"%s\" %s\n",
                 printable(request.command).c_str(), why);
    request.responder.dismiss();
    return InvokeOutcome::discarded;
  };
  // An empty configured key refuses every request, even one that presents an empty key.
  if (routing.invoke_key.empty() || !same_secret(presented_key, routing.invoke_key))
    return discard("without the invoke key");
  const std::optional<std::string> body = read_body();
  if (!body) return discard("with a body that cannot be read");
  // Without exceptions, a parse failure yields a discarded value, which is not an object and so
  // falls into the discard below.
  Json message = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return discard("with a body that is not a JSON object");

  if (!resolve_command(*routing.permissions, request.command, caller)) {
    request.responder.reply(fail(acl_refusal(request.command)));
    return InvokeOutcome::answered;
  }

  auto args = message.find("args");
  // A missing or null "args" becomes an empty object, so handlers can always treat request.args as
  // an object.
  if (args == message.end() || args->is_null()) {
    request.args = Json::object();
  } else if (args->is_object()) {
    request.args = std::move(*args);
  } else {
    request.responder.reply(
        fail("invalid args for command `" + request.command + "`: expected a JSON object"));
    return InvokeOutcome::answered;
  }

  // Copied so the not-found message names the command even if the handler has moved parts of the
  // request away.
  std::string command = request.command;
  if (!(*routing.handler)(request)) {
    // A handler that declined may already have replied; this keeps the request from being answered
    // twice.
    if (!request.responder.answered())
      request.responder.reply(fail("Command " + command + " not found"));
    return InvokeOutcome::answered;
  }
  return InvokeOutcome::handed_on;
}

Result<std::string> read_string_arg(const InvokeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (value == nullptr) return fail(missing_key(request.command, key));
  // For a non-string value, get<std::string>() is called only to obtain the JSON library's own
  // type error as the reason text.
  if (!value->is_string()) {
    try {
      (void)value->get<std::string>();
    } catch (const nlohmann::json::exception& error) {
      return fail(invalid_args(request.command, key, error.what()));
    }
  }
  return value->get<std::string>();
}

Result<Channel> read_channel_arg(const InvokeRequest& request, std::string_view key) {
  const Json* value = find_arg(request, key);
  if (value == nullptr) return fail(missing_key(request.command, key));
  // Requests without a channel opener refuse channel arguments rather than calling an empty
  // std::function.
  if (!request.open_channel) return fail(invalid_args(request.command, key, "no channels here"));
  auto channel = request.open_channel(*value);
  if (!channel) return fail(invalid_args(request.command, key, channel.error()));
  return channel;
}

}  // namespace qvl::shell
