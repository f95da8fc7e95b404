#pragma once
// What a package's signed trusted comment says about it:
//   "kelvox <version> <target>[ size=<bytes>][ files=<members>]"
// The signature covers the comment, so the version, the target and the
// declared unpacked size and member count cannot be moved to another package.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvox::update {

struct PackageBinding {
  std::string version;
  std::string target;
  std::optional<std::uint64_t> unpacked_bytes;  // size=
  std::optional<std::uint64_t> members;         // files=
};

Result<PackageBinding> parse_trusted_comment(std::string_view comment);

// Empty when the signed binding names exactly the offered version and this
// target (or this target with the installer kind); otherwise the refusal.
std::optional<std::string> refuse_binding(const PackageBinding& binding, std::string_view offered_version,
                                          std::string_view target, std::string_view kind);

}  // namespace kelvox::update
