#include "update/updater.hpp"

#include <mutex>
#include <thread>

#include "update/download.hpp"
#include "update/minisign.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {

struct Updater::Shared {
  mutable std::mutex mutex;
  std::optional<UpdateOffer> offer;
  Progress progress;
  std::filesystem::path package;  // set once verified
};

const char* state_name(DownloadState state) {
  switch (state) {
    case DownloadState::idle: return "idle";
    case DownloadState::downloading: return "downloading";
    case DownloadState::ready: return "ready";
    case DownloadState::failed: return "failed";
  }
  return "idle";
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)), shared_(std::make_shared<Shared>()) {}
Updater::~Updater() = default;  // a running download keeps its own share of the state

Result<std::optional<UpdateOffer>> Updater::check() {
  // An updater without a key could only install unverified code: refuse.
  if (auto key = parse_configured_key(config_.public_key); !key) return fail(key.error());
  auto fetched = fetch_text(config_.endpoint, config_.check_timeout_ms);
  if (!fetched) return fail(std::string(text::kEndpointFailed) + fetched.error());
  if (fetched.value().status == 204) return std::optional<UpdateOffer>{};
  if (fetched.value().status < 200 || fetched.value().status > 299)
    return fail(std::string(text::kEndpointFailed) + "HTTP " + std::to_string(fetched.value().status));
  auto offer = parse_manifest(fetched.value().body, config_.target, config_.kind);
  if (!offer) return fail(offer.error());
  const auto running = parse_semver(config_.running_version);
  if (running && compare(offer.value().semver, *running) <= 0) return std::optional<UpdateOffer>{};
  std::lock_guard lock(shared_->mutex);
  shared_->offer = offer.value();
  return std::optional<UpdateOffer>(std::move(offer).value());
}

Result<std::monostate> Updater::start_download() {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->offer) return fail(std::string(text::kNoUpdate));
    if (shared_->progress.state == DownloadState::downloading) return fail(std::string(text::kBusy));
    shared_->progress = Progress{DownloadState::idle, std::nullopt, 0, {}};
    shared_->package.clear();
    offer = shared_->offer;
  }
  auto key = parse_configured_key(config_.public_key);
  if (!key) return fail(key.error());
  std::error_code ec;
  std::filesystem::create_directories(config_.download_dir, ec);
  const auto file = config_.download_dir / package_file_name(offer->version);
  const auto max_bytes = config_.max_package_bytes;

  std::thread([shared = shared_, offer = *offer, key = key.value(), file, max_bytes] {
    auto finish = [&](std::string error) {
      std::lock_guard lock(shared->mutex);
      shared->progress.state = error.empty() ? DownloadState::ready : DownloadState::failed;
      shared->progress.error = std::move(error);
      if (shared->progress.state == DownloadState::ready) shared->package = file;
    };
    DownloadListener listener{[&](std::optional<std::uint64_t> length) {
                                std::lock_guard lock(shared->mutex);
                                shared->progress.state = DownloadState::downloading;
                                shared->progress.content_length = length;
                              },
                              [&](std::uint64_t chunk) {
                                std::lock_guard lock(shared->mutex);
                                shared->progress.received += chunk;
                              }};
    auto downloaded = download_file(offer.url, file, max_bytes, listener);
    if (!downloaded) return finish(std::string(text::kDownloadFailed) + downloaded.error());
    auto sig_text = base64_decode(offer.signature);
    if (!sig_text) return finish(std::string(text::kBadSignature) + "the signature is not Base64");
    auto sig = parse_signature_file(sig_text.value());
    if (!sig) return finish(sig.error());
    auto verified = verify_file(file, sig.value(), key);
    if (!verified) {
      std::error_code ec;
      std::filesystem::remove(file, ec);  // a package that does not verify is never kept
      return finish(verified.error());
    }
    finish({});
  }).detach();
  return std::monostate{};
}

Progress Updater::progress() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress;
}

Result<std::monostate> Updater::install(const InstallHooks& hooks) {
  std::filesystem::path package;
  std::string version;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->progress.state != DownloadState::ready || shared_->package.empty() || !shared_->offer)
      return fail(std::string(text::kNotDownloaded));
    package = shared_->package;
    version = shared_->offer->version;
  }
  auto installed = install_downloaded({package, config_.executable, version, config_.installer}, hooks);
  std::error_code ec;
  std::filesystem::remove(package, ec);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->progress = Progress{};
    shared_->package.clear();
  }
  return installed;
}

}  // namespace kelvox::update
