/*
 * Turns a second start's arguments, working directory and activation data into one JSON line and
 * back; parse_handover accepts only an object shaped as handover_line writes it, and checks each
 * optional field when present.
 */
#include "shell/handover.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace qvl::shell {

std::string handover_line(const Handover& handover) {
  nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
  if (!handover.startup_id.empty()) message["startup_id"] = handover.startup_id;
  if (handover.time != 0) message["time"] = handover.time;
  // Indent -1 keeps the message on one line, so the appended newline is its only one; invalid
  // UTF-8 in an argument is replaced instead of throwing.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Handover> parse_handover(std::string_view line) {
  if (line.size() > max_handover_line) return std::nullopt;
  const auto message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  Handover out;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
    return std::nullopt;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    out.args.push_back(arg.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  if (const auto id = message.find("startup_id"); id != message.end()) {
    if (!id->is_string()) return std::nullopt;
    out.startup_id = id->get<std::string>();
  }
  if (const auto time = message.find("time"); time != message.end()) {
    // Floats, negatives and values past 32 bits are refused, so 4294967296 gives none rather than
    // wrapping to 0.
    if (!time->is_number_unsigned() ||
        time->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    out.time = static_cast<std::uint32_t>(time->get<std::uint64_t>());
  }
  return out;
}

}  // namespace qvl::shell
