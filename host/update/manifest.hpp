#pragma once
// The update manifest the update endpoint answers, and the choice of this
// machine's package in it.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "update/semver.hpp"

namespace kelvox::update {

struct UpdateOffer {
  std::string version;  // as the manifest wrote it
  SemVer semver;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package for this target
  std::string signature;  // Base64 of the minisign signature file
};

// "linux-x86_64", "windows-x86_64", "darwin-aarch64", …
std::string current_target();
// The installer kind of this platform ("msi" on Windows; "tar" here).
std::string_view current_installer_kind();

// True for an RFC 3339 date-time ("2026-12-01T10:00:00Z", offsets, fractions).
bool is_rfc3339(std::string_view text);

// Parses the manifest and picks the package for `target`: first
// "<target>-<kind>", then "<target>". A manifest without `platforms` names a
// single package with top-level `url` and `signature`.
Result<UpdateOffer> parse_manifest(std::string_view json_text, std::string_view target, std::string_view kind);

}  // namespace kelvox::update
