/*
 * Creates or truncates the file through CreateFileW, passing the wide path as is. It then writes
 * the buffer in chunks until every byte is out. A failure reports whether it came at creation or
 * afterwards, along with GetLastError's code.
 */
#include <windows.h>

#include <algorithm>

#include "core/file_write.hpp"

namespace kelvox {

std::optional<FileWriteFailure> write_whole_file(const std::filesystem::path& path,
                                                 const std::vector<std::uint8_t>& data) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileWriteFailure{false, static_cast<int>(::GetLastError())};
  size_t done = 0;
  while (done < data.size()) {
    // WriteFile takes at most 4 GiB per call.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, data.data() + done, chunk, &written, nullptr)) {
      // The code is read before CloseHandle, which may replace the thread's last error.
      const DWORD err = ::GetLastError();
      ::CloseHandle(handle);
      return FileWriteFailure{true, static_cast<int>(err)};
    }
    // Only the bytes actually written advance the offset; the loop resends the rest.
    done += written;
  }
  // A failing close is reported as a write failure, with opened set to true.
  if (!::CloseHandle(handle)) return FileWriteFailure{true, static_cast<int>(::GetLastError())};
  return std::nullopt;
}

}  // namespace kelvox
