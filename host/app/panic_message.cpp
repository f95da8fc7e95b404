// The crash hook's entry text, the same on every system.
#include "app/crash_hook.hpp"

namespace kelvox::app {

std::string panic_message(std::string_view where, std::string_view what) {
  return "panic: " + std::string(where) + ": " + std::string(what);
}

}  // namespace kelvox::app
