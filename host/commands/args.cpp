/*
 * Reads typed fields from a command's JSON arguments. On a mismatch it builds the text "invalid
 * args `key` for command `name`: reason", where the reason is an invalid type or invalid value
 * plus a description of what was found. The ArgReader methods share find, which treats non-object
 * arguments as having no fields, and unsigned_within, which bounds integer reads for u8, u32 and
 * u64. Required readers fail on a missing field; optional readers answer an empty optional for a
 * missing or null field.
 */
#include "commands/args.hpp"

#include <cmath>
#include <limits>
#include <sstream>

namespace kelvox::commands {
namespace {

// Seventeen significant digits are enough to read a double back as the same value. A result with
// no dot or exponent gets ".0", so 3.0 reads as `3.0` rather than as an integer; 1e+20 already has
// an exponent and is left as printed.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::ostringstream out;
  out.precision(17);
  out << v;
  std::string s = out.str();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// Used when the kind is right but the number is out of range, e.g. 256 for a u8; invalid_type
// covers a wrong kind, e.g. a string.
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// An unsigned integer within `max`, or the decoder's reason.
Result<std::uint64_t> unsigned_within(const Json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(invalid_value(v, expected));
    return n;
  }
  if (v.is_number_integer()) {  // negative: nlohmann keeps non-negative values unsigned
    const auto n = v.get<std::int64_t>();
    // Any negative value fails as out of range: -1 read as u32 gives "invalid value: integer `-1`,
    // expected u32".
    if (n < 0) return fail(invalid_value(v, expected));
    if (static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, expected));
    return static_cast<std::uint64_t>(n);
  }
  // Floats fail here even when whole, so 5.0 is an invalid type rather than 5.
  return fail(invalid_type(v, expected));
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Dumping the string adds its quotes and escapes, with invalid UTF-8 replaced instead of
    // throwing.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "sequence";  // a byte array kept compact
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

const Json* ArgReader::find(std::string_view key) const {
  // Arguments that are not an object make every field look absent, so required readers report a
  // missing field.
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + std::string(reason));
}

Result<std::string> ArgReader::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return invalid(key, "missing field `" + std::string(key) + "`");
  if (!v->is_string()) return invalid(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return invalid(key, "missing field `" + std::string(key) + "`");
  if (!v->is_boolean()) return invalid(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  const Json* v = find(key);
  // Null counts as absent for every optional reader.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return invalid(key, invalid_type(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::uint64_t>> ArgReader::optional_u64(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = unsigned_within(*v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!n) return invalid(key, n.error());
  return std::optional<std::uint64_t>(n.value());
}

Result<std::optional<std::uint32_t>> ArgReader::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>{};
  auto n = unsigned_within(*v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return invalid(key, n.error());
  // The cast keeps the value, since unsigned_within has already bounded it to the u32 maximum.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n.value()));
}

Result<std::vector<std::uint8_t>> ArgReader::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return invalid(key, "missing field `" + std::string(key) + "`");
  // An already-binary value is copied as is, skipping the per-element checks.
  if (v->is_binary()) return std::vector<std::uint8_t>(v->get_binary().begin(), v->get_binary().end());
  if (!v->is_array()) return invalid(key, invalid_type(*v, "a sequence"));
  std::vector<std::uint8_t> out;
  // Reserving the array's length lets the loop push without reallocating.
  out.reserve(v->size());
  for (const Json& element : *v) {
    // Fast path for the common case: a small unsigned integer.
    if (element.is_number_unsigned()) {
      const auto n = element.get_ref<const Json::number_unsigned_t&>();
      if (n <= 255) {
        out.push_back(static_cast<std::uint8_t>(n));
        continue;
      }
    }
    // Out-of-range, negative or non-integer elements come here, and the first bad one fails the
    // whole read; e.g. [1, 300] fails on 300 with an invalid value, expected u8.
    auto n = unsigned_within(element, 255, "u8");
    if (!n) return invalid(key, n.error());
    out.push_back(static_cast<std::uint8_t>(n.value()));
  }
  return out;
}

Result<std::optional<std::map<std::string, std::string>>> ArgReader::optional_text_map(std::string_view key) const {
  using Map = std::map<std::string, std::string>;
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<Map>{};
  if (!v->is_object()) return invalid(key, invalid_type(*v, "a map"));
  Map out;
  // Iteration follows the JSON object's own key order. One non-string value fails the whole map,
  // and the reason describes that value, not its key.
  for (const auto& [name, value] : v->items()) {
    if (!value.is_string()) return invalid(key, invalid_type(value, "a string"));
    out.emplace(name, value.get<std::string>());
  }
  return std::optional<Map>(std::move(out));
}

}  // namespace kelvox::commands
