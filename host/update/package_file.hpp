#pragma once
// A downloaded update package kept out of other programs' reach, and the lock
// that lets one update run at a time per profile.
//
// The download is created exclusively (never truncating or following an
// existing name) in a folder only this user can enter. Verification reads the
// open file, never the name again. On Linux what was verified is copied, in
// the same pass, into an unnamed file no other process can open by name;
// that copy is what gets installed. On Windows the verified file stays open
// with write sharing denied until the installer has finished with it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace kelvox::update {

class PackageFile {
 public:
  // Makes `dir` (private to this user) and creates `name` in it exclusively.
  static Result<PackageFile> create(const std::filesystem::path& dir, const std::string& name);
  // Linux: an unnamed file in `dir` that only this process holds.
  static Result<PackageFile> create_unnamed(const std::filesystem::path& dir);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  Result<std::monostate> write(const char* data, std::size_t size);
  // Writing is over: flushed to disk and, on Windows, reopened for reading
  // with other writers shut out.
  Result<std::monostate> finish_writing();
  // Reads the file from its start; `chunk` sees every piece in order.
  Result<std::uint64_t> read_all(const std::function<void(const char*, std::size_t)>& chunk) const;

  // The name ("" for an unnamed file) and the open descriptor (-1 on Windows).
  const std::filesystem::path& path() const { return path_; }
  int descriptor() const;

  // Closes the file and removes its name.
  void discard();

 private:
  struct Handle;
  PackageFile(std::unique_ptr<Handle> handle, std::filesystem::path path);
  std::unique_ptr<Handle> handle_;
  std::filesystem::path path_;
};

// One update at a time per profile: a lock file in the download folder, held
// from the download until the install is over (released when the process
// ends, however it ends).
class UpdateLock {
 public:
  static Result<UpdateLock> acquire(const std::filesystem::path& dir);
  UpdateLock(UpdateLock&& other) noexcept;
  UpdateLock& operator=(UpdateLock&& other) noexcept;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  ~UpdateLock();

 private:
  UpdateLock() = default;
  std::intptr_t handle_ = -1;
};

// The folder is made private to this user (Linux: 0700, owned by us, not a link).
Result<std::monostate> make_private_dir(const std::filesystem::path& dir);

}  // namespace kelvox::update
