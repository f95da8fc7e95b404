// parse_args_text for builds without simdjson: the reference parser alone.
// Byte arrays stay plain arrays, which the decoder takes exactly like the
// compact binary value the fast path makes of them.
#include "commands/args_json.hpp"

namespace kelvox::commands {

Result<nlohmann::json> parse_args_text(std::string_view text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("arguments are not valid JSON");
  return parsed;
}

}  // namespace kelvox::commands
