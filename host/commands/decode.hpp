#pragma once
// The argument decoders: each turns a call's JSON arguments into the typed
// record its command runs with, reading keys in declaration order. Kept apart
// from running the commands so the decoding can be fuzzed alone.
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

using CallArgs = std::variant<NoArgs, GreetArgs, ClientLogArgs, TailArgs, CleanupArgs, SaveRecordingArgs, DeviceIdArgs,
                              net::RelayArgs, net::UploadFileArgs, net::UploadFolderArgs>;

namespace decoders {
Result<CallArgs> no_args(const ArgReader& a);
Result<CallArgs> greet(const ArgReader& a);
Result<CallArgs> client_log(const ArgReader& a);
Result<CallArgs> tail(const ArgReader& a);
Result<CallArgs> cleanup(const ArgReader& a);
Result<CallArgs> save_recording(const ArgReader& a);
Result<CallArgs> device_id(const ArgReader& a);
Result<CallArgs> relay(const ArgReader& a);
Result<CallArgs> upload_file(const ArgReader& a);
Result<CallArgs> upload_folder(const ArgReader& a);
}  // namespace decoders

}  // namespace kelvox::commands
