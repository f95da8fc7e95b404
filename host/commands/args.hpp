#pragma once
// Decodes a command's argument object key by key, in declaration order. The
// first key that is missing (when required) or of the wrong JSON type stops
// decoding with the invalid-args text the page receives.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kelvox::commands {

using Json = nlohmann::json;

class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  Result<std::optional<std::map<std::string, std::string>>> optional_text_map(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Json& args_;
};

// How a decoder names an unexpected JSON value: `string "10"`, `integer `-1``,
// `floating point `1.5``, `null`, `boolean `true``, `sequence`, `map`.
std::string describe_unexpected(const Json& value);

}  // namespace kelvox::commands
