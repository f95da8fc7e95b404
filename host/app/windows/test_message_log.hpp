#pragma once
// The Windows test build's message boxes: each text is appended to the file
// named by KELVOX_TEST_MESSAGE_LOG instead of waiting for a click that no
// test gives. The shipped executable never contains this.
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kelvox::app {

inline void record_message(std::string_view text) {
  if (const char* file = std::getenv("KELVOX_TEST_MESSAGE_LOG"); file != nullptr) {
    std::ofstream(file, std::ios::app | std::ios::binary) << text << "\n";
  }
}

}  // namespace kelvox::app
