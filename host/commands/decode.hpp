#pragma once
// The command table's names, modes and argument decoders: turns a call's JSON
// arguments into the typed record its command runs with, in declaration order.
// Kept apart from running the commands so the decoding can be fuzzed alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "core/result.hpp"
#include "net/net_commands.hpp"

namespace kelvox::commands {

enum class Mode { Sync, Task };

struct NoArgs {};
struct GreetArgs {
  std::string name;
};
struct ClientLogArgs {
  std::string level;
  std::optional<std::string> module;
  std::string message;
};
struct TailArgs {
  std::optional<std::uint64_t> maxBytes;
};
struct CleanupArgs {
  std::optional<std::uint32_t> keepDays;
};
struct SaveRecordingArgs {
  std::string fileName;
  std::vector<std::uint8_t> data;
  std::string recordingType;
};
struct DeviceIdArgs {
  std::string deviceId;
};

using CallArgs = std::variant<NoArgs, GreetArgs, ClientLogArgs, TailArgs, CleanupArgs, SaveRecordingArgs,
                              DeviceIdArgs, net::RelayArgs, net::UploadFileArgs, net::UploadFolderArgs>;

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Result<CallArgs> (*decode)(const ArgReader&);
};

// The 17 commands in table order.
std::span<const CommandSpec> command_table();

// The command of exactly this name (case-sensitive), or nothing.
const CommandSpec* find_command(std::string_view name);

// Decodes the arguments of a known command.
Result<CallArgs> decode_args(const CommandSpec& command, const nlohmann::json& args);

}  // namespace kelvox::commands
