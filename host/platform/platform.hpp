#pragma once
// The narrow seam between the commands and the operating system. Each system
// (platform/linux, platform/windows) supplies these; tests supply fakes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace kelvox::platform {

using Done = Result<std::monostate>;

// What the system information probe reports (raw bytes where the system may
// hand out non-UTF-8 text).
struct OsSnapshot {
  std::optional<std::string> long_name;
  std::optional<std::string> version;
  std::optional<std::string> hostname;
};

// The machine facts behind `get_system_info`.
class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  virtual OsSnapshot snapshot() = 0;
  // "笔记本", "台式机" or "未知".
  virtual std::string computer_type() = 0;
  // "有线 (name)", "WiFi" or "未知".
  virtual std::string network_type() = 0;
  // "Windows 10/11" … on Windows; nothing elsewhere.
  virtual std::optional<std::string> windows_edition(const std::string& os_version) = 0;
  // Console text decoding of the system's texts (valid UTF-8 is kept).
  virtual std::string decode_console_text(const std::string& bytes) = 0;
};

struct AudioEndpoint {
  std::optional<std::string> name;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> sample_rate;
};

struct AudioEndpoints {
  std::vector<AudioEndpoint> inputs;
  std::vector<AudioEndpoint> outputs;
  std::optional<std::string> default_input_name;
  std::optional<std::string> default_output_name;
};

// The audio device enumerator, cameras and the system's sound settings.
class Devices {
 public:
  virtual ~Devices() = default;
  virtual AudioEndpoints audio_endpoints() = 0;
  // The answer's `data` and `message` of `get_video_devices`.
  struct CameraList {
    std::string data;
    std::optional<std::string> message;
  };
  virtual CameraList cameras() = 0;
  // Starts the system's sound settings; fails when no settings program exists.
  virtual Result<std::monostate> open_sound_settings() = 0;
};

// The URL opener: opens a URL or a folder with the system handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Done open_url(const std::string& url) = 0;
  virtual Done open_path(const std::filesystem::path& path) = 0;
  virtual Done reveal(const std::filesystem::path& path) = 0;
};

struct Platform {
  std::shared_ptr<SystemProbe> probe;
  std::shared_ptr<Devices> devices;
  std::shared_ptr<UrlOpener> opener;
};

// The platform of the system the host was built for.
Platform native_platform();

}  // namespace kelvox::platform
