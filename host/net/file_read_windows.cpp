/*
 * Windows counterparts of the POSIX file reads, with the same three entry points. open_unfollowed
 * opens a path without following a reparse point. It rejects directories, reparse points and
 * non-disk files, and fills the identity from the volume serial number and the 64-bit file index.
 * identify_regular_file keeps only that identity and closes the handle. read_checked_file reopens
 * the path and reads only when both numbers still match.
 */
#include <windows.h>

#include "core/windows_text.hpp"
#include "net/file_read.hpp"

namespace kelvox::net {
namespace {

// Reads an open file to its end and closes it, whatever happens.
Result<std::string> read_to_end_and_close(HANDLE file) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    // A failed read closes the handle before returning the system's text for the error.
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      return fail(windows_text::error_text(err));
    }
    // For this synchronous handle, a successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  CloseHandle(file);
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Sharing read, write and delete means the open is not refused because another process already
  // has the file open for any of these.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(windows_text::error_text(GetLastError()));
  return read_to_end_and_close(file);
}

namespace {

// Opens without following a reparse point (a link) and answers the identity.
HANDLE open_unfollowed(const std::filesystem::path& path, CheckedFile& identity, DWORD& error) {
  // Read sharing only: the open fails if another handle has write or delete access, and none can
  // be granted while this one is open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  identity.path = path;
  identity.device = info.dwVolumeSerialNumber;
  // The two 32-bit halves form one number; for example, high 1 and low 2 give 0x100000002.
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return file;
}

}  // namespace

Result<CheckedFile> identify_regular_file(const std::filesystem::path& resolved) {
  CheckedFile identity;
  DWORD error = 0;
  HANDLE file = open_unfollowed(resolved, identity, error);
  // Every failure, including a missing file or a denied open, is reported with this one message.
  if (file == INVALID_HANDLE_VALUE) return fail(std::string("not a regular file"));
  CloseHandle(file);
  return identity;
}

Result<std::string> read_checked_file(const CheckedFile& checked) {
  CheckedFile now;
  DWORD error = 0;
  HANDLE file = open_unfollowed(checked.path, now, error);
  // A failed reopen and a changed identity are reported alike.
  if (file == INVALID_HANDLE_VALUE || now.device != checked.device || now.inode != checked.inode) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return fail(std::string("the file changed after it was checked"));
  }
  return read_to_end_and_close(file);
}

}  // namespace kelvox::net
