#pragma once
// Records unrecovered failures in the daily log ("panic: " + where + what):
// uncaught C++ exceptions (terminate) and fatal signals on any thread. Writes
// nothing to standard error; the process then ends as the platform would.
#include <string>
#include <string_view>

namespace kelvox::app {

void install_crash_hook();

// The entry's message for a failure at `where` described by `what`.
std::string panic_message(std::string_view where, std::string_view what);

// The entry's message for a terminate call: the exception in flight, if any
// ("uncaught " + `kind_of_std_exception()` and its what() for a std::exception),
// else "terminate: unknown failure". Call only from a terminate handler.
std::string terminate_message(std::string (*kind_of_std_exception)());

}  // namespace kelvox::app
