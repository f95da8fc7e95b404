#pragma once
// Who asked for a transfer and what it may reach. The page's calls may only
// talk to the deployment's own servers and upload files of the application's
// data folder; a person at kelvox-invoke is trusted with anything. The stop
// flag aborts every transfer in flight when the application closes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::net {

class TransferStop;

struct Reach {
  // Origins relayed requests (and every redirect they follow) may go to;
  // nothing means anywhere.
  std::optional<std::vector<std::string>> relay_origins;
  // Origins an upload may be posted to; nothing means anywhere.
  std::optional<std::vector<std::string>> upload_origins;
  // The folder uploaded files must lie in (after resolving links); nothing means anywhere.
  std::optional<std::filesystem::path> upload_root;

  // No limits: the command-line tool.
  static Reach anywhere() { return {}; }
  // The page's reach: the deployment's site, media, storage, evaluation and
  // update origins, the deployed upload host and the application data folder;
  // `extra_origins` join both lists (the test build's own backend).
  static Reach page(const std::vector<std::string>& extra_origins = {});

  // Empty when `url` may be relayed; otherwise the cause.
  [[nodiscard]] std::optional<std::string> refuse_relay(std::string_view url) const;
  // Empty when an upload may be posted to `endpoint`; otherwise the cause.
  [[nodiscard]] std::optional<std::string> refuse_upload_endpoint(std::string_view endpoint) const;
};

inline constexpr std::chrono::seconds kUploadConnectTimeout{15};
// An upload that moves fewer than kUploadLowSpeedBytes per second for this
// long has stalled (there is no limit on the whole transfer: files are large
// and links slow).
inline constexpr std::chrono::seconds kUploadStallTime{30};
inline constexpr long kUploadLowSpeedBytes = 256;

struct CallContext {
  Reach reach;
  // Stopped once when the application closes; transfers in flight end at once.
  TransferStop* stop = nullptr;
  std::chrono::milliseconds upload_connect_timeout = kUploadConnectTimeout;
  std::chrono::seconds upload_stall_time = kUploadStallTime;
};

}  // namespace kelvox::net
