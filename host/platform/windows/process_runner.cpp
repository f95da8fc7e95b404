/*
 * Runs Windows helper programs. command_line turns an argument list into one command line quoted
 * so the C runtime splits it back the same way, and all three runners use it. run_capturing pipes
 * the child's standard output back and waits for it to end. start_detached starts a program and
 * lets it run. run_waiting starts a program by full path and returns its exit code.
 */
#include "platform/windows/process_runner.hpp"

#include <windows.h>

#include "core/windows_text.hpp"

namespace kelvox::platform::windows {
namespace {

void append_quoted(std::wstring& out, const std::wstring& arg) {
  // Arguments without spaces, tabs, newlines or quotes pass unchanged; an empty argument becomes
  // "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself. For example,
    // a\"b becomes "a\\\"b".
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

// Closes on scope exit; it also checks INVALID_HANDLE_VALUE, which CreateFileW returns on failure.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

}  // namespace

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    append_quoted(line, kelvox::windows_text::widen(arg));
  }
  return line;
}

std::optional<std::string> run_capturing(const std::vector<std::string>& argv) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, null_device;
  if (!::CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return std::nullopt;
  ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  null_device.h = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.h;
  startup.hStdOutput = write_end.h;
  startup.hStdError = null_device.h;  // errors are not part of the answer
  PROCESS_INFORMATION process{};
  std::wstring line = command_line(argv);
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
    return std::nullopt;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(write_end.h);  // the child holds the only writer now, so reading ends with it
  write_end.h = nullptr;

  // Reading to the end before waiting matters, because a child whose output fills the pipe would
  // block while waiting for us.
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end.h, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hProcess);
  return output;
}

bool start_detached(const std::vector<std::string>& argv) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = command_line(argv);
  // Handles are not inherited. Closing both handles right away does not stop the process.
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
  }
  return false;
}

Result<unsigned long> run_waiting(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The program path is repeated as argv[0] so the child sees a normal command line.
  std::vector<std::string> argv{kelvox::windows_text::narrow(program.wstring())};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = command_line(argv);
  const std::wstring application = program.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The system's error is read where it is set: later calls may overwrite it.
  auto system_error = [] { return fail("error " + std::to_string(::GetLastError())); };
  // Passing the application name means the program is not searched for.
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return system_error();
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code) == 0) {
    // The error is taken before CloseHandle, which could change it.
    auto unknown = system_error();
    ::CloseHandle(process.hProcess);
    return unknown;
  }
  ::CloseHandle(process.hProcess);
  return static_cast<unsigned long>(code);
}

}  // namespace kelvox::platform::windows
