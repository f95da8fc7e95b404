// The crash hook on Windows: uncaught C++ exceptions (terminate) and fatal
// structured exceptions (access violations and the like) through the
// process's unhandled-exception filter.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/crash_hook.hpp"
#include "log/log_writer.hpp"

namespace kelvox::app {
namespace {

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    default: return "unhandled exception";
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info != nullptr ? info->ExceptionRecord : nullptr;
  const DWORD code = record != nullptr ? record->ExceptionCode : 0;
  char where[96];
  const auto address = reinterpret_cast<std::uintptr_t>(record != nullptr ? record->ExceptionAddress : nullptr);
  std::snprintf(where, sizeof where, "exception 0x%08lX at address 0x%llx", static_cast<unsigned long>(code),
                static_cast<unsigned long long>(address));
  log::error(log::kHostModule, panic_message(where, exception_name(code)));
  // End the process here with the exception code as its status, the way the
  // system reports an unhandled exception. Handing the exception on would let
  // a configured post-mortem debugger (Wine's winedbg in a fresh prefix) take
  // over, and that can end the process with status 0.
  ::TerminateProcess(::GetCurrentProcess(), code != 0 ? static_cast<UINT>(code) : 1U);
  return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void on_terminate() {
  log::error(log::kHostModule, terminate_message([] { return std::string("exception"); }));
  ::SetUnhandledExceptionFilter(nullptr);  // recorded once: the abort below is not a second failure
  std::abort();
}

}  // namespace

void install_crash_hook() {
  std::set_terminate(on_terminate);
  ::SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace kelvox::app
