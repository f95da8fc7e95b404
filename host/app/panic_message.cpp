// The crash hook's entry text, the same on every system.
#include <exception>

#include "app/crash_hook.hpp"

namespace kelvox::app {

std::string panic_message(std::string_view where, std::string_view what) {
  return "panic: " + std::string(where) + ": " + std::string(what);
}

std::string terminate_message(std::string (*kind_of_std_exception)()) {
  std::string what = "unknown failure";
  std::string where = "terminate";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      where = "uncaught " + kind_of_std_exception();
      what = e.what();
    } catch (...) {
      where = "uncaught exception";
    }
  }
  return panic_message(where, what);
}

}  // namespace kelvox::app
