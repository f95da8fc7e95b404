// libFuzzer target over the command argument decoding and the bridge's message
// parsing. The first byte picks a command; the rest is the argument JSON. A
// decoder may refuse, but only with the invalid-args text, and never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/bridge_protocol.hpp"
#include "commands/args_json.hpp"
#include "commands/command_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvox;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  (void)bridge::parse_request(text);

  const auto table = commands::command_table();
  const commands::CommandSpec& command = table[data[0] % table.size()];
  const auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto fast = commands::parse_args_text(text);
  // The compact parser accepts exactly what the reference parser accepts.
  if (args.is_discarded() != !fast) std::abort();
  if (args.is_discarded()) return 0;
  const auto decoded = commands::decode_args(command, args);
  if (!decoded) {
    const std::string& error = decoded.error();
    const std::string tail = "` for command `" + std::string(command.name) + "`: ";
    if (error.rfind("invalid args `", 0) != 0 || error.find(tail) == std::string::npos) std::abort();
  }
  // ... and decodes to the same outcome, error text included.
  const auto decoded_fast = commands::decode_args(command, fast.value());
  if (decoded.ok() != decoded_fast.ok()) std::abort();
  if (!decoded.ok() && decoded.error() != decoded_fast.error()) std::abort();
  return 0;
}
