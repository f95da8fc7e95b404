#pragma once
// The test build's URL opener: records each request as one line in the file
// named by KELVOX_TEST_OPENER_LOG instead of starting a browser or file manager.
#include <cstdlib>
#include <fstream>

#include "platform/platform.hpp"

namespace kelvox::app {

class RecordingOpener final : public platform::UrlOpener {
 public:
  platform::Done open_url(const std::string& url) override { return record("open_url " + url); }
  platform::Done open_path(const std::filesystem::path& path) override { return record("open_path " + path.string()); }
  platform::Done reveal(const std::filesystem::path& path) override { return record("reveal " + path.string()); }

 private:
  static platform::Done record(const std::string& line) {
    if (const char* file = std::getenv("KELVOX_TEST_OPENER_LOG"); file != nullptr) {
      std::ofstream(file, std::ios::app) << line << "\n";
    }
    return std::monostate{};
  }
};

}  // namespace kelvox::app
