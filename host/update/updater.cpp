/*
 * Finds, fetches, verifies and installs a newer build of the running program. check() asks the
 * endpoint for an offer and stores it only when it is strictly newer. start_download() then hands
 * that offer to a detached thread, which downloads it, checks its minisign signature and signed
 * binding, and publishes the verified file. install() then takes that file out. The Updater and
 * the thread share one Shared block through a shared_ptr, and every field in it is read or written
 * under its mutex. Callers poll progress() to learn when the state turns ready or failed.
 */
#include "update/updater.hpp"

#include <mutex>
#include <random>
#include <thread>

#include "update/minisign.hpp"
#include "update/package_binding.hpp"
#include "update/package_file.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {

// Everything the caller and the download thread both touch; it lives as long as its last owner,
// which may be a still-running download thread after the Updater is gone.
struct Updater::Shared {
  mutable std::mutex mutex;
  std::optional<UpdateOffer> offer;
  Progress progress;
  // Set once verified: what is installed, the package's signed binding, and
  // the profile's update lock held until the install is over.
  std::optional<PackageFile> verified;
  std::optional<PackageFile> downloaded;
  std::optional<PackageBinding> binding;
  std::optional<UpdateLock> lock;
};

// The return after the switch covers values outside the four named enumerators.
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

// The cheap local checks (key, running version, endpoint rules) come before any network request. A
// result of nullopt leaves any previously stored offer untouched.
Result<std::optional<UpdateOffer>> Updater::check() {
  // An updater without a key could only install unverified code: refuse.
  if (auto key = parse_configured_key(config_.public_key); !key) return fail(key.error());
  const auto running = parse_semver(config_.running_version);
  if (!running) return fail(std::string(text::kRunningVersionUnknown) + config_.running_version);
  if (auto cause = refuse_endpoint(config_.endpoint, config_.transport))
    return fail(std::string(text::kRefusedAddress) + *cause);
  auto fetched = fetch_text(config_.endpoint, config_.check_timeout_ms);
  if (!fetched) return fail(std::string(text::kEndpointFailed) + fetched.error());
  // 204 means the endpoint has nothing to offer; it must be tested before the 2xx range check,
  // which would otherwise parse an empty body.
  if (fetched.value().status == 204) return std::optional<UpdateOffer>{};
  if (fetched.value().status < 200 || fetched.value().status > 299)
    return fail(std::string(text::kEndpointFailed) + "HTTP " + std::to_string(fetched.value().status));
  auto offer = parse_manifest(fetched.value().body, config_.target, config_.kind);
  if (!offer) return fail(offer.error());
  // Equal or older is no update: running 1.4.0 against an offered 1.4.0 gives compare 0, so
  // nullopt.
  if (compare(offer.value().semver, *running) <= 0) return std::optional<UpdateOffer>{};
  // The package URL comes from the manifest, so it is checked against the endpoint and transport
  // rules separately from the endpoint itself.
  if (auto cause = refuse_package_url(offer.value().url, config_.endpoint, config_.transport))
    return fail(std::string(text::kRefusedAddress) + *cause);
  std::lock_guard lock(shared_->mutex);
  shared_->offer = offer.value();
  return std::optional<UpdateOffer>(std::move(offer).value());
}

namespace {

// Reads the download once: every byte goes to the verifier and, on Linux, to
// the unnamed copy that is installed. What was verified is what is installed,
// whatever happens to the downloaded name afterwards.
Result<std::string> verify_download(const PackageFile& downloaded, PackageVerifier& verifier, PackageFile* copy) {
  std::string write_error;
  // After a failed write to the copy, the verifier still gets every byte and further writes stop;
  // the write error is reported only once reading is done.
  auto read = downloaded.read_all([&](const char* data, std::size_t n) {
    verifier.update(data, n);
    if (copy != nullptr && write_error.empty()) {
      if (auto wrote = copy->write(data, n); !wrote) write_error = wrote.error();
    }
  });
  if (!read) return fail(read.error());
  if (!write_error.empty()) return fail(write_error);
  auto comment = verifier.finish();
  if (!comment) return comment;
  if (copy != nullptr) {
    if (auto flushed = copy->finish_writing(); !flushed) return fail(flushed.error());
  }
  return comment;
}

}  // namespace

// Fails fast on a missing offer, a running download, or a malformed key or signature, all before
// any thread starts.
Result<std::monostate> Updater::start_download() {
  std::optional<UpdateOffer> offer;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->offer) return fail(std::string(text::kNoUpdate));
    if (shared_->progress.state == DownloadState::downloading) return fail(std::string(text::kBusy));
    // Clears the last result, so a poll no longer shows an earlier ready or failed state. Any
    // earlier package, binding and lock are dropped here too.
    shared_->progress = Progress{DownloadState::idle, std::nullopt, 0, {}};
    shared_->verified.reset();
    if (shared_->downloaded) shared_->downloaded->discard();
    shared_->downloaded.reset();
    shared_->binding.reset();
    shared_->lock.reset();
    offer = shared_->offer;
  }
  auto key = parse_configured_key(config_.public_key);
  if (!key) return fail(key.error());
  auto sig_text = base64_decode(offer->signature);
  if (!sig_text) return fail(std::string(text::kBadSignature) + "the signature is not Base64");
  auto sig = parse_signature_file(sig_text.value());
  if (!sig) return fail(sig.error());
  // Taken before the file is created; on any early return it goes out of scope, and on success it
  // travels with the thread until install.
  auto profile_lock = UpdateLock::acquire(config_.download_dir);
  if (!profile_lock) return fail(profile_lock.error());
  // A fresh, unpredictable name: an earlier file by any name is never reused.
  const std::string name = package_file_name(offer->version + "-" + std::to_string(std::random_device{}()));
  auto file = PackageFile::create(config_.download_dir, name);
  if (!file) return fail(std::string(text::kDownloadFailed) + file.error());
  {
    std::lock_guard lock(shared_->mutex);
    shared_->progress.state = DownloadState::downloading;
  }

  // The thread captures copies and the shared block, never this, so destroying the Updater
  // mid-download is fine. It alone owns the file and the lock handle.
  std::thread([shared = shared_, config = config_, offer = *offer, key = key.value(), sig = sig.value(),
               file = std::make_shared<PackageFile>(std::move(file).value()),
               held = std::make_shared<UpdateLock>(std::move(profile_lock).value()), hook = after_verify]() mutable {
    // The single exit of the thread: an empty error means ready, anything else means failed.
    auto finish = [&](std::string error) {
      if (!error.empty()) file->discard();  // a package that fails is never kept
      std::lock_guard lock(shared->mutex);
      shared->progress.state = error.empty() ? DownloadState::ready : DownloadState::failed;
      shared->progress.error = std::move(error);
    };
    DownloadListener listener{[&](std::optional<std::uint64_t> length) {
                                std::lock_guard lock(shared->mutex);
                                shared->progress.content_length = length;
                              },
                              [&](std::uint64_t chunk) {
                                std::lock_guard lock(shared->mutex);
                                shared->progress.received += chunk;
                              }};
    auto downloaded = download_file(offer.url, *file, config.limits, listener);
    if (!downloaded) return finish(std::string(text::kDownloadFailed) + downloaded.error());
    auto verifier = PackageVerifier::start(sig, key);
    if (!verifier) return finish(verifier.error());
    std::optional<PackageFile> copy;
#ifndef _WIN32
    auto unnamed = PackageFile::create_unnamed(config.download_dir);
    if (!unnamed) return finish(std::string(text::kDownloadFailed) + unnamed.error());
    copy.emplace(std::move(unnamed).value());
#endif
    auto comment = verify_download(*file, verifier.value(), copy ? &*copy : nullptr);
    if (!comment) return finish(comment.error());
    auto binding = parse_trusted_comment(comment.value());
    if (!binding) return finish(binding.error());
    // Rejects a validly signed package whose signed binding names another version, target or
    // installer kind than the offer.
    if (auto cause = refuse_binding(binding.value(), offer.version, config.target, config.kind)) return finish(*cause);
    // The state is still downloading while the hook runs, so install() cannot race it.
    if (hook) hook(file->path());
    {
      std::lock_guard lock(shared->mutex);
      shared->binding = binding.value();
      shared->lock.emplace(std::move(*held));
      if (copy) {
        file->discard();  // only the verified copy remains
        shared->verified.emplace(std::move(*copy));
      } else {
        shared->verified.emplace(std::move(*file));  // kept open, shut to other writers
      }
    }
    finish({});
  }).detach();
  return std::monostate{};
}

Progress Updater::progress() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress;
}

// Takes the package, binding and lock out under the mutex and resets progress to idle. A second
// call therefore fails with kNotDownloaded until another download completes. The offer stays, so
// start_download() can run again.
Result<std::monostate> Updater::install(const InstallHooks& hooks) {
  std::optional<PackageFile> package;
  std::optional<PackageBinding> binding;
  std::optional<UpdateLock> held;
  std::string version;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->progress.state != DownloadState::ready || !shared_->verified || !shared_->offer)
      return fail(std::string(text::kNotDownloaded));
    package = std::move(shared_->verified);
    shared_->verified.reset();
    binding = shared_->binding;
    held = std::move(shared_->lock);
    shared_->lock.reset();
    version = shared_->offer->version;
    shared_->progress = Progress{};
  }
  InstallRequest request;
  // The descriptor is passed alongside the path because the unnamed copy has no usable name.
  request.package = package->path();
  request.package_descriptor = package->descriptor();
  request.executable = config_.executable;
  request.version = version;
  request.installer = config_.installer;
  request.unpacked_bytes = binding->unpacked_bytes;
  request.members = binding->members;
  auto installed = install_downloaded(request, hooks);
  package->discard();
  return installed;  // the lock is released here, after the install
}

}  // namespace kelvox::update
