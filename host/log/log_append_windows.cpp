// The Windows half of the log writer: one handle per entry opened for append
// (no FILE_WRITE_DATA), so the system places every write at the end of the
// file; readers, writers and the clean-up may hold the file at the same time.
//
// Windows makes such an append one piece, but Wine does not: it reads the
// size and writes there, so two writers can land on the same offset and tear
// each other's lines. Every writer therefore takes a one-byte lock far beyond
// any real file size for the duration of its one write. The lock is an
// agreement among our writers only (it covers no data) and the system drops
// it if the process dies; when locking is refused the entry is still written.
#include <windows.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/app_paths.hpp"
#include "log/log_append.hpp"

namespace kelvox::log {
namespace {

// Byte-range locks need read or write-data access; read access keeps the
// handle append-only.
HANDLE open_for_append(const std::filesystem::path& file) {
  return ::CreateFileW(file.c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The agreed lock byte: offset 2^62.
OVERLAPPED lock_position() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;
  return at;
}

}  // namespace

void append_entry(std::string_view file_name, std::string_view line) {
  const std::filesystem::path file = kelvox::log_dir() / file_name;
  HANDLE handle = open_for_append(file);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
    // The folder is created when missing; probing it first would cost a call per entry.
    std::error_code ec;
    std::filesystem::create_directories(kelvox::log_dir(), ec);
    if (ec) return;
    handle = open_for_append(file);
  }
  if (handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at = lock_position();
  const bool locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  DWORD written = 0;
  ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (locked) {
    at = lock_position();
    ::UnlockFileEx(handle, 0, 1, 0, &at);
  }
  ::CloseHandle(handle);
}

}  // namespace kelvox::log
