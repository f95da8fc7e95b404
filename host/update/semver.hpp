#pragma once
// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build
// parts), as the update manifest carries them.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::update {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty = a release
};

// Parses "1.2.3", "v1.2.3", "1.2.3-rc.1+build"; nullopt when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order (build metadata ignored; a release outranks its pre-releases).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace kelvox::update
