/*
 * Holds the fixed error texts the update code returns, as string_view constants, with helpers that
 * build the texts that need values. Texts ending in ": " or "(HTTP " are prefixes that callers
 * complete with a value or a nested cause. The tests compare errors with these constants, either
 * exactly or by prefix, so changing a word changes both the reported text and what the tests
 * expect.
 */
#pragma once
// The update installer's error texts (the page receives them as rejections).
#include <string>
#include <string_view>

namespace kelvox::update::text {

// Reported both for a missing url and for an empty one, as the manifest tests show.
inline constexpr std::string_view kUrlMissing = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureMissing = "the `signature` field was not set on the updater response";
// Followed by the rejected date text.
inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: ";
inline constexpr std::string_view kVersionMissing = "the `version` field was not set on the updater response";
// Followed by the rejected value, as in "invalid value for `version`: latest".
inline constexpr std::string_view kInvalidVersion = "invalid value for `version`: ";
// The caller appends a detail after ": "; the manifest tests match only the part before it.
inline constexpr std::string_view kNotJson = "the updater response is not a JSON object: ";
inline constexpr std::string_view kEmptyKey = "the update signature public key is empty";
inline constexpr std::string_view kBadKey = "the update signature public key is invalid: ";
inline constexpr std::string_view kBadSignature = "the package signature is invalid: ";
inline constexpr std::string_view kKeyIdMismatch = "the package was signed with another key";
inline constexpr std::string_view kVerifyFailed = "the package signature does not verify against the public key";
inline constexpr std::string_view kTrustedCommentFailed = "the signature's trusted comment does not verify";
// Followed by the cause, for example "HTTP 500" or kTooLargeText.
inline constexpr std::string_view kEndpointFailed = "the update endpoint could not be read: ";
// Followed by the transfer cause, such as kStalled, kDeadline, or kRedirectRefused with its
// status.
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

// Reported while another Updater on the same download folder holds its lock, from its
// start_download until its install has ended.
inline constexpr std::string_view kProfileBusy = "another update of this profile is running";
// Followed by the whole signed comment that lacked a binding or carried an unknown field.
inline constexpr std::string_view kUnboundPackage =
    "the package's signed comment does not name its version and target: ";
inline constexpr std::string_view kRunningVersionUnknown = "the running version cannot be compared: ";
inline constexpr std::string_view kNotNewer = "the offered version is not newer than the running one: ";
inline constexpr std::string_view kTooLargeText = "the updater response is larger than 1 MiB";
// Left open after "(HTTP "; the caller appends the status and ")", giving "(HTTP 302)".
inline constexpr std::string_view kRedirectRefused = "redirects are not followed for updates (HTTP ";
inline constexpr std::string_view kStalled = "the download stalled";
inline constexpr std::string_view kDeadline = "the download took longer than its size allows";
inline constexpr std::string_view kRefusedAddress = "the update address is refused: ";
inline constexpr std::string_view kRelaunchFailed = "the application could not be restarted: ";

// ("2.7.0", "2.8.0") yields "the package is signed as version 2.7.0, not as the offered 2.8.0".
inline std::string signed_for_other_version(std::string_view signed_version, std::string_view offered) {
  return "the package is signed as version " + std::string(signed_version) + ", not as the offered " +
         std::string(offered);
}

// signed_target comes from the signed comment and target from the running build: ("linux-aarch64",
// "linux-x86_64") gives "the package is signed for linux-aarch64, not for linux-x86_64".
inline std::string signed_for_other_target(std::string_view signed_target, std::string_view target) {
  return "the package is signed for " + std::string(signed_target) + ", not for " + std::string(target);
}

// code is written in decimal by std::to_string.
inline std::string installer_failed(unsigned long code) {
  return "the installer ended with code " + std::to_string(code);
}

inline std::string missing_target(std::string_view target) {
  // For linux-x86_64 this is the exact text the manifest test's no_target row expects.
  return "the platform `" + std::string(target) + "` was not found on the response `platforms` object";
}

}  // namespace kelvox::update::text
