/*
 * Reads whole files for uploads, either plainly or only after an identity check.
 * identify_regular_file records device and inode without following a link. read_checked_file later
 * reopens the path and compares those numbers on the open descriptor, so the bytes read come from
 * the file that was checked. Both readers hand their descriptor to read_open_file, which closes
 * it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "net/file_read.hpp"

namespace kelvox::net {

namespace {

// Takes ownership of fd and closes it on every return path, success or error.
Result<std::string> read_open_file(int fd) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(std::system_category().message(err));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  return read_open_file(fd);
}

Result<CheckedFile> identify_regular_file(const std::filesystem::path& resolved) {
  struct stat st {};
  // lstat reports a link itself rather than its target, so a link at this path fails the
  // regular-file test.
  if (::lstat(resolved.c_str(), &st) != 0) return fail(std::system_category().message(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  return CheckedFile{resolved, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<std::string> read_checked_file(const CheckedFile& checked) {
  // O_NONBLOCK: a FIFO put in its place must not hang the open.
  const int fd = ::open(checked.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(std::system_category().message(errno));
  struct stat st {};
  // The check uses fstat on the already open descriptor, not the path, so what is compared is
  // exactly what will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != checked.device ||
      static_cast<std::uint64_t>(st.st_ino) != checked.inode) {
    ::close(fd);
    return fail(std::string("the file changed after it was checked"));
  }
  return read_open_file(fd);
}

}  // namespace kelvox::net
