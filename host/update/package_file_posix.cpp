/*
 * Gives the updater its POSIX files: a private per-user folder, a package file created exclusively
 * in it (named, or unnamed so no other process can reach it by path), and an exclusive lock per
 * folder. make_private_dir runs first in every creator and ensures the folder exists, belongs to
 * the effective user and grants no group or other access. A PackageFile is filled with write, made
 * durable with finish_writing, then read back with read_all. discard closes it and removes a named
 * file. UpdateLock holds a flock for as long as its descriptor stays open.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "update/package_file.hpp"

namespace kelvox::update {

namespace fs = std::filesystem;

// Owns the open descriptor, with -1 meaning none. Destruction closes any other value, so dropping
// the handle closes the file.
struct PackageFile::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {
// Reads errno, so it must run before any other call can change it.
std::string cause(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

Result<std::monostate> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Only the parents are made here, and their errors are ignored. The folder itself comes from
  // mkdir so it is born with mode 0700. EEXIST is accepted so that an existing folder is checked
  // instead.
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(cause("cannot make " + dir.string()));
  struct stat st {};
  // lstat, not stat: a symbolic link put in place of the folder is seen as a link, fails S_ISDIR
  // and is refused.
  if (::lstat(dir.c_str(), &st) != 0) return fail(cause("cannot read " + dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(dir.string() + " is not a folder of this user's own");
  // Any group or other bit tightens the folder back to 0700. For example, mode 0755 gives 0755 &
  // 077 = 055, which is nonzero.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(cause("cannot make " + dir.string() + " private"));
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
  // O_CREAT with O_EXCL fails when the name exists, and O_NOFOLLOW refuses a link at the last
  // component. The descriptor therefore refers to a file this call created, with mode 0600.
  handle->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle->fd < 0) return fail(cause("cannot create " + path.string()));
  return PackageFile(std::move(handle), path);
}

Result<PackageFile> PackageFile::create_unnamed(const fs::path& dir) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error());
  auto handle = std::make_unique<Handle>();
  // O_TMPFILE makes a file with no name in dir. path stays empty, so discard removes nothing and
  // the file vanishes when the descriptor closes.
  handle->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (handle->fd < 0) {
    // A file system without unnamed files: a fresh name, removed at once.
    std::string pattern = (dir / ".verified-XXXXXX").string();
    // mkostemp rewrites the X characters of pattern in place, so the unlink below removes exactly
    // the name it created.
    handle->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (handle->fd < 0) return fail(cause("cannot create a file in " + dir.string()));
    ::unlink(pattern.c_str());
  }
  return PackageFile(std::move(handle), fs::path());
}

// Returns -1 for a moved-from object, whose handle is null.
int PackageFile::descriptor() const { return handle_ ? handle_->fd : -1; }

Result<std::monostate> PackageFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    // ::write may accept fewer bytes than asked, so the loop advances past what was written. It
    // restarts on EINTR and treats a zero return as failure so it cannot spin.
    const ssize_t n = ::write(handle_->fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(cause("cannot write the package"));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::monostate{};
}

Result<std::monostate> PackageFile::finish_writing() {
  // fsync pushes the bytes to storage before anything verifies or installs them.
  if (::fsync(handle_->fd) != 0) return fail(cause("cannot write the package"));
  return std::monostate{};
}

Result<std::uint64_t> PackageFile::read_all(const std::function<void(const char*, std::size_t)>& chunk) const {
  std::vector<char> buffer(1 << 16);
  std::uint64_t offset = 0;
  for (;;) {
    // pread at an explicit offset starts at 0 whatever the file position after writing. With the
    // 65536-byte buffer, a 150000-byte file gives reads of 65536, 65536, 18928 and 0, and the
    // result is 150000.
    const ssize_t n = ::pread(handle_->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cause("cannot read the package"));
    if (n == 0) return offset;
    chunk(buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void PackageFile::discard() {
  // The descriptor is closed before the unlink. An unnamed file has an empty path_, so closing
  // alone frees it.
  handle_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<UpdateLock> UpdateLock::acquire(const fs::path& dir) {
  if (auto made = make_private_dir(dir); !made) return fail(made.error());
  const fs::path path = dir / ".lock";
  // Opened without O_EXCL so the lock file can stay between runs; the lock lies in the flock, not
  // in the file existing.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(cause("cannot open " + path.string()));
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock ends when the descriptor
  // closes, in the destructor or a move assignment.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(std::string("another update of this profile is running"));
  }
  UpdateLock lock;
  lock.handle_ = fd;
  return lock;
}

// The source is set to -1 so only one object ever closes the descriptor.
UpdateLock::UpdateLock(UpdateLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}
UpdateLock::~UpdateLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace kelvox::update
