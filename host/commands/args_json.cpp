#include "commands/args_json.hpp"

#include <simdjson.h>

#include <optional>
#include <vector>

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

// The common call shape read in one pass without building a parse tree: an
// object whose values are scalars, strings or byte arrays (a recording's
// bytes). Anything else answers nullopt and the tree parser decides.
std::optional<Json> parse_flat_object(simdjson::ondemand::parser& parser, simdjson::padded_string_view text) {
  using simdjson::SUCCESS;
  namespace od = simdjson::ondemand;
  od::document doc;
  if (parser.iterate(text).get(doc) != SUCCESS) return std::nullopt;
  od::object object;
  if (doc.get_object().get(object) != SUCCESS) return std::nullopt;
  Json out = Json::object();
  for (auto field : object) {
    std::string_view key;
    od::value value;
    od::json_type type;
    if (field.unescaped_key().get(key) != SUCCESS || field.value().get(value) != SUCCESS ||
        value.type().get(type) != SUCCESS)
      return std::nullopt;
    Json converted;
    switch (type) {
      case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array) != SUCCESS) return std::nullopt;
        std::vector<std::uint8_t> bytes;
        bytes.reserve(text.size() / 2);  // at least two characters per element
        for (auto element : array) {
          std::uint64_t n = 0;
          if (element.get_uint64().get(n) != SUCCESS || n > 255) return std::nullopt;
          bytes.push_back(static_cast<std::uint8_t>(n));
        }
        if (bytes.empty()) return std::nullopt;
        converted = Json::binary(std::move(bytes));
        break;
      }
      case od::json_type::string: {
        std::string_view text_value;
        if (value.get_string().get(text_value) != SUCCESS) return std::nullopt;
        converted = std::string(text_value);
        break;
      }
      case od::json_type::number: {
        od::number_type kind;
        if (value.get_number_type().get(kind) != SUCCESS) return std::nullopt;
        if (kind == od::number_type::unsigned_integer) {
          std::uint64_t n = 0;
          if (value.get_uint64().get(n) != SUCCESS) return std::nullopt;
          converted = n;
        } else if (kind == od::number_type::signed_integer) {
          std::int64_t n = 0;
          if (value.get_int64().get(n) != SUCCESS) return std::nullopt;
          converted = n >= 0 ? Json(static_cast<std::uint64_t>(n)) : Json(n);
        } else if (kind == od::number_type::floating_point_number) {
          double n = 0;
          if (value.get_double().get(n) != SUCCESS) return std::nullopt;
          converted = n;
        } else {
          return std::nullopt;
        }
        break;
      }
      case od::json_type::boolean: {
        bool b = false;
        if (value.get_bool().get(b) != SUCCESS) return std::nullopt;
        converted = b;
        break;
      }
      case od::json_type::null: {
        bool is_null = false;
        if (value.is_null().get(is_null) != SUCCESS || !is_null) return std::nullopt;
        converted = nullptr;
        break;
      }
      default: return std::nullopt;
    }
    out[std::string(key)] = std::move(converted);
  }
  // Nothing may follow the object.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

Result<nlohmann::json> parse_args_text(std::string_view text) {
  // One parser and one padded buffer per thread, kept between calls: fresh
  // memory for a recording-sized document costs more than parsing it.
  thread_local simdjson::ondemand::parser flat_parser;
  thread_local simdjson::dom::parser parser;
  thread_local std::string buffer;
  buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  buffer.assign(text);
  const simdjson::padded_string_view padded(buffer.data(), buffer.size(), buffer.capacity());
  if (auto flat = parse_flat_object(flat_parser, padded)) return std::move(*flat);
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
