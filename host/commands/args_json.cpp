#include "commands/args_json.hpp"

#include <simdjson.h>

#include <vector>

#include "commands/args_call_shape.hpp"

namespace kelvox::commands {
namespace {

using Json = nlohmann::json;

Json convert(simdjson::dom::element e);

Json convert_array(simdjson::dom::array a) {
  // A byte array: every element an unsigned integer up to 255 (one pass).
  std::vector<std::uint8_t> bytes;
  bytes.reserve(a.size());
  bool all_bytes = a.size() > 0;
  for (simdjson::dom::element v : a) {
    std::uint64_t n = 0;
    if (v.get_uint64().get(n) != simdjson::SUCCESS || n > 255) {
      all_bytes = false;
      break;
    }
    bytes.push_back(static_cast<std::uint8_t>(n));
  }
  if (all_bytes) return Json::binary(std::move(bytes));
  Json out = Json::array();
  for (simdjson::dom::element v : a) out.push_back(convert(v));
  return out;
}

Json convert(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::OBJECT: {
      Json out = Json::object();
      for (auto field : simdjson::dom::object(e)) out[std::string(field.key)] = convert(field.value);
      return out;
    }
    case T::ARRAY: return convert_array(simdjson::dom::array(e));
    case T::STRING: return std::string(std::string_view(e));
    case T::INT64: {
      // Non-negative integers are unsigned, as the reference parser keeps them.
      const int64_t n = int64_t(e);
      return n >= 0 ? Json(static_cast<std::uint64_t>(n)) : Json(n);
    }
    case T::UINT64: return Json(uint64_t(e));
    case T::DOUBLE: return Json(double(e));
    case T::BOOL: return Json(bool(e));
    case T::NULL_VALUE: return Json(nullptr);
  }
  return Json(nullptr);
}

}  // namespace

Result<nlohmann::json> parse_args_text(std::string_view text) {
  if (auto flat = scan_call_shape(text)) return std::move(*flat);
  // One parser and one padded buffer per thread, kept between calls.
  thread_local simdjson::dom::parser parser;
  thread_local std::string buffer;
  buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  buffer.assign(text);
  const simdjson::padded_string_view padded(buffer.data(), buffer.size(), buffer.capacity());
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
    return convert(root);
  }
  // Integers beyond 64 bits and the like: the reference parser decides.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail("arguments are not valid JSON");
  return parsed;
}

}  // namespace kelvox::commands
