// Update packages placed in <data>/updates/<target>/ with the minisign
// signature "<file>.sig" beside each (e.g. updates/linux-x86_64/kelvox-2.8.0-linux-x86_64.tar.gz).
// The signature's trusted comment is the package's release record,
// "kelvox <version> <target>" and optionally "size=N files=N" (as
// scripts/package signs it).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/app.hpp"

namespace kelvox::backend {

struct UpdatePackage {
  std::string file;  // path below updates/
  std::string url;
  std::string signature;  // the .sig file's text, Base64-encoded
};

struct UpdateRelease {
  std::string version;
  std::string pub_date;                            // RFC 3339
  std::map<std::string, UpdatePackage> platforms;  // target → package
};

struct ReleaseRecord {
  std::string version;  // dotted numbers only: pre-releases are never offered
  std::string target;
};
// The release record in a minisign signature file's trusted comment.
std::optional<ReleaseRecord> release_record(std::string_view signature_file);

std::optional<UpdateRelease> latest_update(const App& app);
// Compares dotted numeric versions; non-numeric parts compare as text.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace kelvox::backend
