// parse_args_text for builds without simdjson: the call-shape fast path, then
// the reference parser, whose byte arrays are compacted afterwards so both
// builds answer the same values.
#include <cstdint>
#include <vector>

#include "commands/args_call_shape.hpp"
#include "commands/args_json.hpp"

namespace kelvox::commands {
namespace {

using Json = nlohmann::json;

// An array whose every element is an integer 0..255 becomes one binary value;
// other containers are walked.
void compact_byte_arrays(Json& value) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) compact_byte_arrays(item);
    return;
  }
  if (!value.is_array()) return;
  bool all_bytes = !value.empty();
  for (const Json& item : value) {
    if (!item.is_number_integer() ||
        (item.is_number_unsigned() ? item.get<std::uint64_t>() > 255 : item.get<std::int64_t>() != 0)) {
      all_bytes = false;
      break;
    }
  }
  if (!all_bytes) {
    for (Json& item : value) compact_byte_arrays(item);
    return;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const Json& item : value) bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
  value = Json::binary(std::move(bytes));
}

}  // namespace

Result<nlohmann::json> parse_args_text(std::string_view text) {
  if (auto flat = scan_call_shape(text)) return std::move(*flat);
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("arguments are not valid JSON");
  compact_byte_arrays(parsed);
  return parsed;
}

}  // namespace kelvox::commands
