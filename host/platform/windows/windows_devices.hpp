#pragma once
// Audio endpoints through the Core Audio device enumerator, cameras and the
// sound settings through PowerShell.
#include "platform/platform.hpp"

namespace kelvox::platform::windows {

class WindowsDevices final : public Devices {
 public:
  AudioEndpoints audio_endpoints() override;
  CameraList cameras() override;
  Result<std::monostate> open_sound_settings() override;
};

}  // namespace kelvox::platform::windows
