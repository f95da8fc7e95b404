#include "app/crash_hook.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>

#include "log/log_writer.hpp"

namespace kelvox::app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char g_alt_stack[64 * 1024];

// The demangled type of the std::exception in flight.
std::string current_exception_type() {
  const char* type = abi::__cxa_current_exception_type()->name();
  int status = 0;
  char* readable = abi::__cxa_demangle(type, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type;
  std::free(readable);
  return name;
}

[[noreturn]] void on_terminate() {
  log::error(log::kHostModule, terminate_message(&current_exception_type));
  signal(SIGABRT, SIG_DFL);  // recorded once: the abort below is not a second failure
  std::abort();
}

void on_signal(int sig, siginfo_t* info, void*) {
  // Best effort: the writer allocates, which a signal handler should not, but
  // the process is going down and the entry is the only record of why.
  char where[64];
  snprintf(where, sizeof where, "signal %d at address %p", sig, info != nullptr ? info->si_addr : nullptr);
  log::error(log::kHostModule, panic_message(where, strsignal(sig)));
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_crash_hook() {
  std::set_terminate(on_terminate);
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace kelvox::app
