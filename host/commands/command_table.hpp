#pragma once
// The native commands, one row each: name, mode, argument decoder and handler.
// A command exists only as a row, so none can be listed without a handler.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/decode.hpp"
#include "commands/services.hpp"

namespace kelvox::commands {

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Result<CallArgs> (*decode)(const ArgReader&);
  Answer (*run)(CallArgs&, const CommandContext&);
};

// The 17 commands in table order.
std::span<const CommandSpec> command_table();

// The command of exactly this name (case-sensitive), or nothing.
const CommandSpec* find_command(std::string_view name);

// Decodes the arguments of a known command.
Result<CallArgs> decode_args(const CommandSpec& command, const nlohmann::json& args);

}  // namespace kelvox::commands
