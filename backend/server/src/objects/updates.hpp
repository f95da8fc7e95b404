// Update packages placed in <data>/updates/<target>/ with the minisign
// signature "<file>.sig" beside each (e.g. updates/windows-x86_64/kelvox-2.8.0.msi).
#pragma once

#include <map>
#include <optional>
#include <string>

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

std::optional<UpdateRelease> latest_update(const App& app);
// Compares dotted numeric versions; non-numeric parts compare as text.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace kelvox::backend
