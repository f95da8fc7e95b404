/*
 * Gives the updater its Windows files through the same interface as the POSIX form: a checked
 * per-user folder, a package file under a fresh name, and an exclusive lock file. A package is
 * filled with write, then finish_writing flushes it and reopens it read-only with read sharing, so
 * other programs can read it by name but none can write it while the handle lives. read_all
 * rewinds and reads to the end, and discard closes and deletes the file. Unnamed files are refused
 * here, descriptor is -1, and the lock is a handle opened with no sharing.
 */
#include <windows.h>

#include <vector>

#include "core/windows_text.hpp"
#include "update/package_file.hpp"

namespace kelvox::update {

namespace fs = std::filesystem;

struct PackageFile::Handle {
  // INVALID_HANDLE_VALUE means no file; the destructor closes any other handle.
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

namespace {
// Reads GetLastError, so it must run right after the failing call.
std::string cause(const std::string& what) { return what + ": error " + std::to_string(GetLastError()); }
std::string narrow(const fs::path& p) { return windows_text::narrow(p.wstring()); }
}  // namespace

// The folder lies in the user's own profile (LOCALAPPDATA), whose ACL already
// admits only that user and the system.
Result<std::monostate> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Creates the whole path including dir itself. Errors are ignored because the attribute check
  // below decides.
  fs::create_directories(dir, ec);
  const DWORD attributes = GetFileAttributesW(dir.wstring().c_str());
  // Refuses a missing path, a plain file, or a reparse point such as a junction or symbolic link
  // placed where the folder should be.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(narrow(dir) + " is not a folder of this user's own");
  return std::monostate{};
}

PackageFile::PackageFile(std::unique_ptr<Handle> handle, fs::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
PackageFile::PackageFile(PackageFile&& other) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&& other) noexcept = default;
PackageFile::~PackageFile() = default;

Result<PackageFile> PackageFile::create(const fs::path& dir, const std::string& name) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error());
  const fs::path path = dir / name;
  auto handle = std::make_unique<Handle>();
  // CREATE_NEW never opens an existing name; no one else may write meanwhile.
  handle->file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) return fail(cause("cannot create " + narrow(path)));
  return PackageFile(std::move(handle), path);
}

Result<PackageFile> PackageFile::create_unnamed(const fs::path&) {
  return fail(std::string("unnamed files are not used on this system"));
}

// No descriptor exists on Windows, so callers get -1, the POSIX value for no file.
int PackageFile::descriptor() const { return -1; }

Result<std::monostate> PackageFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD wrote = 0;
    // WriteFile takes a DWORD count, so each call asks for at most 1 << 30 bytes. A 3 GiB write
    // needs at least three calls, and short writes simply loop over the rest.
    const DWORD step = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    // A successful call that wrote nothing counts as failure, so the loop cannot spin forever.
    if (!WriteFile(handle_->file, data, step, &wrote, nullptr) || wrote == 0)
      return fail(cause("cannot write the package"));
    data += wrote;
    size -= wrote;
  }
  return std::monostate{};
}

// Reopened for reading only, sharing reading only: the installer can read the
// package by its name, nobody can change it while this handle lives. The
// writing handle is closed first (a handle that may write cannot coexist with
// one that refuses writers).
Result<std::monostate> PackageFile::finish_writing() {
  if (!FlushFileBuffers(handle_->file)) return fail(cause("cannot write the package"));
  // If the reopen below fails, file holds INVALID_HANDLE_VALUE, so the Handle destructor does not
  // close the old handle twice.
  CloseHandle(handle_->file);
  // Uses path_, which only create sets, to open the file by the name it was created under.
  handle_->file = CreateFileW(path_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle_->file == INVALID_HANDLE_VALUE) return fail(cause("cannot reopen " + narrow(path_)));
  return std::monostate{};
}

Result<std::uint64_t> PackageFile::read_all(const std::function<void(const char*, std::size_t)>& chunk) const {
  LARGE_INTEGER start{};
  // Rewinds to offset 0, so each call reads the whole file even after an earlier read_all moved
  // the shared position.
  if (!SetFilePointerEx(handle_->file, start, nullptr, FILE_BEGIN)) return fail(cause("cannot read the package"));
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle_->file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return fail(cause("cannot read the package"));
    // ReadFile reports end of file as success with zero bytes; that returns the running total.
    if (got == 0) return total;
    chunk(buffer.data(), got);
    total += got;
  }
}

void PackageFile::discard() {
  handle_.reset();
  // The delete follows the close because the open handle's sharing mode does not admit deletion.
  if (!path_.empty()) DeleteFileW(path_.wstring().c_str());
  path_.clear();
}

Result<UpdateLock> UpdateLock::acquire(const fs::path& dir) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error());
  const fs::path path = dir / ".lock";
  // No sharing at all: a second opener fails while this handle lives.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS creates the lock file or opens an existing one. Only a sharing violation, meaning
  // another handle holds it, is reported as a running update.
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION)
      return fail(std::string("another update of this profile is running"));
    return fail(cause("cannot open " + narrow(path)));
  }
  UpdateLock lock;
  // The HANDLE is kept as an integer, with -1 marking an empty or moved-from lock for the
  // destructor and move assignment.
  lock.handle_ = reinterpret_cast<std::intptr_t>(file);
  return lock;
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}
UpdateLock::~UpdateLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace kelvox::update
