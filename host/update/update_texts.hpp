#pragma once
// The update installer's error texts (the page receives them as rejections).
#include <string>
#include <string_view>

namespace kelvox::update::text {

inline constexpr std::string_view kUrlMissing = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureMissing = "the `signature` field was not set on the updater response";
inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: ";
inline constexpr std::string_view kVersionMissing = "the `version` field was not set on the updater response";
inline constexpr std::string_view kInvalidVersion = "invalid value for `version`: ";
inline constexpr std::string_view kNotJson = "the updater response is not a JSON object: ";
inline constexpr std::string_view kEmptyKey = "the update signature public key is empty";
inline constexpr std::string_view kBadKey = "the update signature public key is invalid: ";
inline constexpr std::string_view kBadSignature = "the package signature is invalid: ";
inline constexpr std::string_view kKeyIdMismatch = "the package was signed with another key";
inline constexpr std::string_view kVerifyFailed = "the package signature does not verify against the public key";
inline constexpr std::string_view kTrustedCommentFailed = "the signature's trusted comment does not verify";
inline constexpr std::string_view kEndpointFailed = "the update endpoint could not be read: ";
inline constexpr std::string_view kDownloadFailed = "the update package could not be downloaded: ";
inline constexpr std::string_view kNoUpdate = "there is no update to download";
inline constexpr std::string_view kNotDownloaded = "the update package has not been downloaded and verified";
inline constexpr std::string_view kBusy = "an update download is already running";
inline constexpr std::string_view kNotInstalled =
    "this copy does not run from an install prefix (see scripts/install-app)";
inline constexpr std::string_view kBadPackage = "the update package is malformed: ";
inline constexpr std::string_view kInstallFailed = "the update could not be installed: ";
inline constexpr std::string_view kInstallerNotStarted = "the installer could not be started: ";
inline constexpr std::string_view kInstallerCancelled = "the installation was cancelled";
inline constexpr std::string_view kInstallerBusy =
    "another installation is in progress; try again when it has finished";

inline std::string installer_failed(unsigned long code) {
  return "the installer ended with code " + std::to_string(code);
}

inline std::string missing_target(std::string_view target) {
  return "the platform `" + std::string(target) + "` was not found on the response `platforms` object";
}

}  // namespace kelvox::update::text
