// Stands in for the system's installer in the update tests: writes its whole
// command line (UTF-8) to the file named by KELVOX_FAKE_INSTALLER_RECORD and
// ends with the code in KELVOX_FAKE_INSTALLER_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const wchar_t* line = ::GetCommandLineW();
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  if (bytes > 1) ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), bytes, nullptr, nullptr);
  if (const char* record = std::getenv("KELVOX_FAKE_INSTALLER_RECORD")) {
    if (std::FILE* out = std::fopen(record, "wb")) {
      std::fwrite(utf8.data(), 1, utf8.size(), out);
      std::fclose(out);
    }
  }
  const char* code = std::getenv("KELVOX_FAKE_INSTALLER_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
