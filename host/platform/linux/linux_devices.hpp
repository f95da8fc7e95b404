#pragma once
// Audio endpoints from the PulseAudio server, cameras from video4linux, the
// sound settings from the desktop's volume control.
#include <filesystem>

#include "platform/platform.hpp"

namespace kelvox::platform::linux_os {

// Camera records (as JSON array text) from a video4linux class directory.
std::string cameras_from_sysfs(const std::filesystem::path& v4l_dir);

class LinuxDevices final : public Devices {
 public:
  AudioEndpoints audio_endpoints() override;
  CameraList cameras() override;
  void open_sound_settings() override;
};

}  // namespace kelvox::platform::linux_os
